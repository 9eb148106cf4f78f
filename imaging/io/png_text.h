#pragma once
// What a PNG file's text entries can hold, for callers that fill
// TIOParamsVals::PngTextKeys before a PNG write.
#include <string>

// Whether a text keyword (UTF-8, or bytes that are no UTF-8 taken as
// Latin-1) is one the file holds as given: 1 to 79 printable Latin-1
// characters, no space at either end or two in a row. The PNG writer
// refuses any other.
bool PngKeywordWritable(const std::string& key);
