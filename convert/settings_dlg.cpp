/*
 * A Qt dialog that edits an EncodeOptions it holds by reference: its members keep the file type
 * and the combo indexes, copied from the options when it is built and again on each DoModal.
 * UpdateData(false) writes the members to the radios and combos, and UpdateData(true) reads them
 * back. RefreshControls reads the controls, enables or locks the boxes by file type and preset,
 * puts in the values a preset forces, then writes everything back. DoModal fills the combos before
 * exec, so a plain exec would show empty boxes. Only accept copies the members into the options;
 * Cancel leaves them as they were.
 */
#include "convert/settings_dlg.h"

#include "convert/encoder_install.h"
#include "platform/dialog_builder.h"

#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <span>
#include <utility>

namespace {

// Identifiers handed to GetDlgItemAs to find the widgets that BuildDialog creates for
// IDD_SETTINGS.
constexpr int IDC_RADIO_FLV = 1021;
constexpr int IDC_RADIO_DEVICE = 1022;
constexpr int IDC_COMBO_PRESET = 1023;
constexpr int IDC_COMBO_RESOLUTION = 1024;
constexpr int IDC_COMBO_BITRATE = 1025;
constexpr int IDC_COMBO_CODEC = 1026;
constexpr int IDC_COMBO_FRAME = 1027;

void FillCombo(QComboBox* combo, std::span<const char* const> texts)
{
    // Clearing first keeps each DoModal, which fills the boxes again, from adding the items twice.
    combo->clear();
    for (const char* text : texts)
        combo->addItem(QString::fromUtf8(text));
}

// A combo index outside the list leaves the combo without a selection.
void SelectIndex(QComboBox* combo, int index)
{
    // E.g. index 5 in a five-item box gives -1, the same as an index of -1.
    combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
}

}  // namespace

CSettingsDlg::CSettingsDlg(EncodeOptions& options, QWidget* parent)
    : QDialog(parent), m_options(options)
{
    BuildDialog(this, IDD_SETTINGS);
    m_radioFlv = GetDlgItemAs<QRadioButton>(this, IDC_RADIO_FLV);
    m_radioDevice = GetDlgItemAs<QRadioButton>(this, IDC_RADIO_DEVICE);
    m_comboPreset = GetDlgItemAs<QComboBox>(this, IDC_COMBO_PRESET);
    m_comboCodec = GetDlgItemAs<QComboBox>(this, IDC_COMBO_CODEC);
    m_comboResolution = GetDlgItemAs<QComboBox>(this, IDC_COMBO_RESOLUTION);
    m_comboBitrate = GetDlgItemAs<QComboBox>(this, IDC_COMBO_BITRATE);
    m_comboFrame = GetDlgItemAs<QComboBox>(this, IDC_COMBO_FRAME);

    // The members are valid from construction on; OnInitDialog takes the combo values again, but
    // not the file type.
    m_fileType = options.fileType;
    TakeComboValues(options);

    connect(m_radioFlv, &QRadioButton::clicked, this, &CSettingsDlg::OnClickedFlv);
    connect(m_radioDevice, &QRadioButton::clicked, this, &CSettingsDlg::OnClickedDevice);
    connect(m_comboPreset, &QComboBox::activated, this, &CSettingsDlg::OnPresetChanged);
    // OK goes through the overridden accept, which copies the members into the options; Cancel
    // does not.
    connect(GetDlgItemAs<QPushButton>(this, IDOK), &QPushButton::clicked, this, &CSettingsDlg::accept);
    connect(GetDlgItemAs<QPushButton>(this, IDCANCEL), &QPushButton::clicked, this, &CSettingsDlg::reject);
}

int CSettingsDlg::DoModal()
{
    OnInitDialog();
    return exec();
}

void CSettingsDlg::OnInitDialog()
{
    FillCombo(m_comboPreset, PRESET_TEXTS);
    FillCombo(m_comboCodec, CODEC_TEXTS);
    FillCombo(m_comboResolution, RESOLUTION_TEXTS);
    FillCombo(m_comboBitrate, BITRATE_TEXTS);
    FillCombo(m_comboFrame, FRAME_TEXTS);

    // Combo indexes left by an earlier cancelled showing are replaced by the options' values.
    TakeComboValues(m_options);
    // The controls must show the members first, because RefreshControls starts by reading the
    // controls back.
    UpdateData(false);
    RefreshControls();
}

void CSettingsDlg::TakeComboValues(const EncodeOptions& options)
{
    m_frame = options.frame;
    m_preset = options.preset;
    m_codec = options.codec;
    m_resolution = options.resolution;
    m_bitrate = options.bitrate;
}

void CSettingsDlg::WriteFileType()
{
    // Exclusive radios cannot be cleared while exclusive: lift it for the write.
    for (QRadioButton* radio : {m_radioFlv, m_radioDevice})
        radio->setAutoExclusive(false);
    m_radioFlv->setChecked(m_fileType == 0);
    m_radioDevice->setChecked(m_fileType == 1);
    for (QRadioButton* radio : {m_radioFlv, m_radioDevice})
        radio->setAutoExclusive(true);
}

void CSettingsDlg::UpdateData(bool saveAndValidate)
{
    if (saveAndValidate) {
        // With neither radio checked the file type becomes -1, and RefreshControls then leaves the
        // boxes enabled as they were.
        m_fileType = m_radioFlv->isChecked() ? 0 : m_radioDevice->isChecked() ? 1 : -1;
        m_preset = m_comboPreset->currentIndex();
        // Boxes showing the phone preset's values hold no index: the members keep theirs.
        if (!m_showingPresetTexts) {
            m_frame = m_comboFrame->currentIndex();
            m_resolution = m_comboResolution->currentIndex();
            m_bitrate = m_comboBitrate->currentIndex();
            m_codec = m_comboCodec->currentIndex();
        }
        return;
    }
    WriteFileType();
    SelectIndex(m_comboPreset, m_preset);
    // The phone preset's values are in no table: shown as the boxes' text without a selection.
    const std::pair<QComboBox*, int> boxes[] = {
        {m_comboCodec, m_codec}, {m_comboResolution, m_resolution},
        {m_comboBitrate, m_bitrate}, {m_comboFrame, m_frame}};
    for (size_t i = 0; i < std::size(boxes); ++i) {
        auto [combo, index] = boxes[i];
        // The placeholder shows only while a box has no selection; SMARTPHONE_SHOWN_TEXTS is
        // indexed in this order: codec, resolution, bitrate, frame.
        combo->setPlaceholderText(m_showingPresetTexts
                                      ? QString::fromUtf8(SMARTPHONE_SHOWN_TEXTS[i])
                                      : QString());
        SelectIndex(combo, m_showingPresetTexts ? -1 : index);
    }
}

void CSettingsDlg::RefreshControls()
{
    // The user's current choices reach the members before any preset replaces them.
    UpdateData(true);

    QComboBox* const forced[] = {m_comboCodec, m_comboResolution, m_comboBitrate, m_comboFrame};
    // A file type of -1 skips this step.
    if (m_fileType == 1 || m_fileType == 0) {
        m_comboPreset->setEnabled(m_fileType == 1);
        for (QComboBox* combo : forced)
            combo->setEnabled(m_fileType == 1);
    }

    m_showingPresetTexts = m_preset == PRESET_SMARTPHONE;
    // When ApplyPreset succeeds, the values it wrote into a fresh EncodeOptions replace the four
    // members and the boxes are locked.
    if (EncodeOptions forcedValues; ApplyPreset(m_preset, forcedValues)) {
        m_codec = forcedValues.codec;
        m_resolution = forcedValues.resolution;
        m_bitrate = forcedValues.bitrate;
        m_frame = forcedValues.frame;
        for (QComboBox* combo : forced)
            combo->setEnabled(false);
    } else if (m_preset == PRESET_USER_DEFINED) {
        m_comboPreset->setEnabled(m_fileType == 1);
        for (QComboBox* combo : forced)
            combo->setEnabled(m_fileType == 1);
    } else if (m_showingPresetTexts) {
        for (QComboBox* combo : forced)
            combo->setEnabled(false);
    }

    UpdateData(false);
}

void CSettingsDlg::OnClickedFlv() { RefreshControls(); }

void CSettingsDlg::OnClickedDevice()
{
    // Conversion cannot be offered without the encoder: back to FLV, silently.
    if (!IsEncoderInstalled()) {
        // The FLV radio is checked here so that the read at the start of RefreshControls sees FLV.
        m_fileType = 0;
        WriteFileType();
    }
    RefreshControls();
}

void CSettingsDlg::OnPresetChanged() { RefreshControls(); }

void CSettingsDlg::accept()
{
    // Boxes that show the phone texts leave their members unchanged, so those indexes are what
    // gets stored.
    UpdateData(true);
    m_options.fileType = m_fileType;
    m_options.frame = m_frame;
    m_options.preset = m_preset;
    m_options.codec = m_codec;
    m_options.resolution = m_resolution;
    m_options.bitrate = m_bitrate;
    QDialog::accept();
}
