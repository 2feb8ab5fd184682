#include "wire/fast_path.h"
#include "wire/utf8.h"

namespace vornel::wire::fast_path {

bool reads() { return false; }

bool read(std::string_view, Value&) { return false; }

bool valid_utf8(std::string_view text) { return utf8::valid_portable(text); }

}  // namespace vornel::wire::fast_path
