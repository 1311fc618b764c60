#pragma once
// The settings dialog "환경설정" (template 129): keep downloads as FLV or convert them,
// and the conversion preset, codec, resolution, video bitrate and frame rate.
//
// It edits the process-wide EncodeOptions given to the constructor: "적용" stores the
// six choices there, "닫기", Esc and the close box discard them. Saving to "data.xml"
// is the configuration code's job.
#include "convert/encode_profiles.h"

#include <QDialog>

class QComboBox;
class QRadioButton;

class CSettingsDlg : public QDialog {
    Q_OBJECT
public:
    // Copies the six fields of `options` into the members.
    explicit CSettingsDlg(EncodeOptions& options, QWidget* parent = nullptr);

    // Opens the dialog (OnInitDialog) and runs it modally.
    int DoModal();
    // Fills the combos, takes the five combo values from the options again (the file
    // type keeps its value from construction), shows them and refreshes the controls.
    void OnInitDialog();

    // The members: the selected radio (0 FLV, 1 convert; -1 none) and combo indices.
    int m_fileType = 0;
    int m_frame = 0;
    int m_preset = 0;
    int m_resolution = 0;
    int m_bitrate = 0;
    int m_codec = 0;

public slots:
    void accept() override;  // "적용"

private:
    // The five combo members from options (the file type is left alone).
    void TakeComboValues(const EncodeOptions& options);
    // Controls <-> members (true: read the controls).
    void UpdateData(bool saveAndValidate);
    void WriteFileType();
    void RefreshControls();
    void OnClickedFlv();
    void OnClickedDevice();
    void OnPresetChanged();

    // The four boxes show the phone preset's values (SMARTPHONE_SHOWN_TEXTS), not indices.
    bool m_showingPresetTexts = false;
    EncodeOptions& m_options;
    QRadioButton* m_radioFlv;
    QRadioButton* m_radioDevice;
    QComboBox* m_comboPreset;
    QComboBox* m_comboCodec;
    QComboBox* m_comboResolution;
    QComboBox* m_comboBitrate;
    QComboBox* m_comboFrame;
};
