#pragma once
// A buffer for one value read by CRegistryReader.
#include <cstdint>
#include <vector>

// Value types, numbered as the shell-folder settings number them.
enum : uint32_t {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_LINK = 6,
    REG_MULTI_SZ = 7,
};

class CRegValue {
public:
    CRegValue() = default;
    ~CRegValue() = default;
    CRegValue(const CRegValue&) = delete;
    CRegValue& operator=(const CRegValue&) = delete;

    // A fresh zeroed buffer of size bytes; the previous one is freed first.
    char* Allocate(uint32_t size);
    // Frees the data: no data, size 0.
    void Release();
    void SetType(uint32_t type) { m_type = type; }

    // True and text pointing at the stored bytes when the type is a string type. The
    // text lives until the next Allocate, Release or the destructor.
    bool GetString(const char** text) const;

    const char* data() const { return m_data.empty() ? nullptr : m_data.data(); }
    uint32_t size() const { return static_cast<uint32_t>(m_data.size()); }
    uint32_t type() const { return m_type; }

private:
    std::vector<char> m_data;
    uint32_t m_type = REG_NONE;
};
