// antlr4::ANTLRInputStream for the extension module, which links the ANTLR runtime's
// archive. The archive's own copy of this class (and of UnbufferedCharStream, which the
// engine does not use) reaches its thread-local UTF-8 converters with the executable-only
// TLS model, which a shared object cannot hold; every other object of the archive links
// into a module as it is. This copy compiles the runtime's header functions for the
// conversions position-independently and keeps the class's behaviour: a leading UTF-8
// byte-order mark is dropped, LA past either end is EOF, seeking forward consumes.
#include <iterator>
#include <string>

#include "antlr4-runtime.h"

// The archive's other objects read the C library's __libc_single_threaded (whether the
// process has one thread, which lets shared_ptr skip its atomic operations) as data of the
// program itself, which a shared object cannot provide. The module holds its own copy of
// the flag instead, always false: reference counts inside the module then always use
// atomic operations, as they must once a second thread runs.
extern "C" {
char module_single_threaded asm("__libc_single_threaded") = 0;
}

namespace antlr4 {

ANTLRInputStream::ANTLRInputStream(const std::string& input) {
  InitializeInstanceFields();
  load(input);
}

ANTLRInputStream::ANTLRInputStream(const char data_[], size_t numberOfActualCharsInArray)
    : ANTLRInputStream(std::string(data_, numberOfActualCharsInArray)) {}

ANTLRInputStream::ANTLRInputStream(std::istream& stream) {
  InitializeInstanceFields();
  load(stream);
}

void ANTLRInputStream::load(const std::string& input) {
  static const char bom[] = "\xef\xbb\xbf";
  const char* first = input.data();
  const char* last = first + input.size();
  if (input.compare(0, 3, bom, 3) == 0) first += 3;
  _data = antlrcpp::utf8_to_utf32(first, last);
  p = 0;
}

void ANTLRInputStream::load(std::istream& stream) {
  if (!stream.good() || stream.eof()) return;
  std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  load(text);
}

void ANTLRInputStream::reset() { p = 0; }

void ANTLRInputStream::consume() {
  if (p >= _data.size()) throw IllegalStateException("cannot consume EOF");
  ++p;
}

size_t ANTLRInputStream::LA(ssize_t i) {
  if (i == 0) return 0;  // undefined
  ssize_t position = static_cast<ssize_t>(p);
  if (i < 0) {
    ++i;  // LA(-1) is the character before the current one
    if (position + i - 1 < 0) return IntStream::EOF;
  }
  if (position + i - 1 >= static_cast<ssize_t>(_data.size())) return IntStream::EOF;
  return _data[static_cast<size_t>(position + i - 1)];
}

size_t ANTLRInputStream::LT(ssize_t i) { return LA(i); }

size_t ANTLRInputStream::index() { return p; }

size_t ANTLRInputStream::size() { return _data.size(); }

// Marks are not needed: the whole input is in memory.
ssize_t ANTLRInputStream::mark() { return -1; }

void ANTLRInputStream::release(ssize_t /* marker */) {}

void ANTLRInputStream::seek(size_t index) {
  if (index <= p) {
    p = index;  // backward: just move
    return;
  }
  // Forward: consume up to the index, never past the end.
  if (index > _data.size()) index = _data.size();
  while (p < index) consume();
}

std::string ANTLRInputStream::getText(const misc::Interval& interval) {
  if (interval.a < 0 || interval.b < 0) return "";
  size_t start = static_cast<size_t>(interval.a);
  size_t stop = static_cast<size_t>(interval.b);
  if (stop >= _data.size()) stop = _data.size() - 1;
  if (start >= _data.size()) return "";
  return antlrcpp::utf32_to_utf8(_data.substr(start, stop - start + 1));
}

std::string ANTLRInputStream::getSourceName() const {
  if (name.empty()) return IntStream::UNKNOWN_SOURCE_NAME;
  return name;
}

std::string ANTLRInputStream::toString() const { return antlrcpp::utf32_to_utf8(_data); }

void ANTLRInputStream::InitializeInstanceFields() { p = 0; }

}  // namespace antlr4
