#pragma once

#include <string>
#include <string_view>
#include <vector>

// Cuts text into fields at every separator. Every separator ends one field
// and the text after the last one is always a field, so N separators give
// N+1 fields; nothing is trimmed and empty fields are kept. The output is
// emptied first. Returns the number of fields.
int SplitText(std::string_view text, char separator, std::vector<std::string>& fields);
