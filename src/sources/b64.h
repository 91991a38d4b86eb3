// Base64 fields of directory pages: several directories hide phone numbers and web addresses in
// attributes holding the base64 of the visible text.
#pragma once

#include <string>
#include <string_view>

namespace vnl {

// Decodes standard base64 (RFC 4648 alphabet, "=" fill required up to a multiple of four) and
// trims white space around the result. Line breaks inside the input are skipped. Empty input,
// input that is not base64 or has broken fill, gives empty text; bits left over in the last
// character are not checked.
// "KzQ5IDMwIDEyMzQ1Ng==" -> "+49 30 123456".
std::string b64(std::string_view s);

}  // namespace vnl
