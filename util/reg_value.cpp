#include "util/reg_value.h"

char* CRegValue::Allocate(uint32_t size)
{
    m_data.assign(size, '\0');
    return m_data.empty() ? nullptr : m_data.data();
}

void CRegValue::Release()
{
    m_data.clear();
    m_data.shrink_to_fit();
}

bool CRegValue::GetString(const char** text) const
{
    if (m_type != REG_SZ && m_type != REG_EXPAND_SZ && m_type != REG_LINK && m_type != REG_MULTI_SZ) return false;
    if (m_data.empty()) return false;
    if (text) *text = m_data.data();
    return true;
}
