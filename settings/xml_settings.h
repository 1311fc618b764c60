#pragma once
// A small key-value layer over a TinyXML document: a root element, sections below it and
// keys below those, each value the text of its key element. Text in and out is UTF-8; the
// file keeps its own encoding: a document that declares UTF-8, starts with a UTF-8
// byte-order mark, or has a declaration naming no encoding (when its bytes are UTF-8) is
// read and written as UTF-8, any other is read from and written in EUC-KR (CP949) bytes.
// Such a file whose bytes are UTF-8 (they do not decode in the code page, or hold UTF-8
// Hangul, CJK or emoji) is read as UTF-8, as a file typed in a UTF-8 editor is. A save in
// the code page that cannot hold every character writes the whole file as UTF-8 and names
// UTF-8 in its declaration; a later save whose text fits goes back to the code page.
// A byte that does not decode reads as U+FFFD; the rest of the document reads as usual.
// Saving replaces the file atomically and removes the temporary files of killed saves.
#include <memory>
#include <string>

class TiXmlDocument;
class TiXmlElement;

class CXmlSettings {
public:
    CXmlSettings();
    virtual ~CXmlSettings();
    CXmlSettings(const CXmlSettings&) = delete;
    CXmlSettings& operator=(const CXmlSettings&) = delete;

    // 1 when the file was read and parsed; the object's path then becomes path.
    virtual int Load(const std::string& path);
    // 1 when the document was written to path; 0 for an empty path or a failed write,
    // which leaves any old file whole.
    virtual int Save(const std::string& path);
    // Save to the object's own path (through the virtual Save).
    int Save();

    // Parses a document held in memory (bytes as a file would hold them); path unchanged.
    int LoadFromText(const std::string& bytes);
    // The bytes Save would write; empty when they cannot be produced.
    std::string SaveToText() const;

    TiXmlElement* RootElement() const;
    TiXmlElement* FindSection(const std::string& name);
    TiXmlElement* FindKey(TiXmlElement* section, const std::string& key) const;

    int GetString(const std::string& section, const std::string& key, std::string& out);
    int GetInt(const std::string& section, const std::string& key, int& out);
    int SetString(const std::string& section, const std::string& key, const std::string& value);

    const std::string& GetPath() const { return m_path; }
    void SetPath(const std::string& path) { m_path = path; }
    bool IsLoaded() const { return m_loaded != 0; }

protected:
    // The printed document in the file's encoding; false when it cannot be produced.
    bool Render(std::string& bytes) const;

    std::string m_path;
    int m_loaded = 0;
    std::unique_ptr<TiXmlDocument> m_document;
    bool m_utf8File = false;  // the file declares UTF-8 (or has a byte-order mark): always written so
    bool m_utf8Bom = false;   // the file started with a UTF-8 byte-order mark
};
