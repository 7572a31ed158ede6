/*
 * Typed reads of one settings file. GetWholeString fetches a value from a fresh ProfileFile on
 * every call and treats an empty value as absent. GetString cuts the value to 511 characters, and
 * GetInt and GetReal convert that cut text. The output argument is written only on success.
 */
#include "mIniFile.h"

#include "DecimalText.h"
#include "ProfileFile.h"

namespace {

// Values are read through a buffer of 512 characters, terminator included.
constexpr std::size_t kValueLimit = 511;

} // namespace

mIniFile::mIniFile(std::string path) : path_(std::move(path)) {}

bool mIniFile::GetWholeString(std::string_view section, std::string_view key, std::string& text) const
{
    std::optional<std::string> value = ProfileFile(path_).ReadString(section, key);
    // An empty value counts as absent, so the caller's default stays as it was.
    if (!value || value->empty())
        return false;
    text = std::move(*value);
    return true;
}

bool mIniFile::GetString(std::string_view section, std::string_view key, std::string& text) const
{
    std::string value;
    if (!GetWholeString(section, key, value))
        return false;
    // The cut happens before conversion, so GetInt and GetReal never see characters past 511.
    if (value.size() > kValueLimit)
        value.resize(kValueLimit);
    text = std::move(value);
    return true;
}

bool mIniFile::GetInt(std::string_view section, std::string_view key, std::int32_t& value) const
{
    std::string text;
    if (!GetString(section, key, text))
        return false;
    value = ReadDecimalInt(text);
    return true;
}

bool mIniFile::GetReal(std::string_view section, std::string_view key, double& value) const
{
    std::string text;
    if (!GetString(section, key, text))
        return false;
    value = ReadDecimalReal(text);
    return true;
}

std::vector<std::pair<std::string, std::string>> mIniFile::GetSection(std::string_view section) const
{
    return ProfileFile(path_).ReadSection(section);
}
