// Lexical path rules of the two platforms, as pure functions so both can be tested anywhere.
//
//   paths::windows::Clean("C:/Games/../Eldmar/")  == "C:\\Eldmar"
//   paths::windows::IsAbs("\\\\host\\share\\x")    == true    (UNC)
//   paths::posix::Join({"/home/u", "a", "../b"})   == "/home/u/b"
//   paths::Join(...), paths::Clean(...), paths::IsAbs(...)   the running platform's rules
//
// Clean resolves "." and ".." elements, drops doubled and trailing separators and returns "." for
// an empty path; ".." never climbs above a root. On Windows "/" becomes "\" and the volume (a
// drive letter "C:" or a UNC "\\host\share") is kept in front.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace launcher::paths {

namespace posix {
std::string Clean(std::string_view path);
bool IsAbs(std::string_view path);
// Joins the non-empty elements with "/" and cleans the result; "" when every element is empty.
std::string Join(std::initializer_list<std::string_view> elems);
// The last element of the cleaned path.
std::string Base(std::string_view path);
std::string Dir(std::string_view path);
}  // namespace posix

namespace windows {
std::string Clean(std::string_view path);
// True for a drive letter followed by a root ("C:\x") and for UNC paths ("\\host\share").
bool IsAbs(std::string_view path);
std::string Join(std::initializer_list<std::string_view> elems);
std::string Base(std::string_view path);
std::string Dir(std::string_view path);
// The volume at the front: "C:", "\\host\share", or "".
std::string_view VolumeName(std::string_view path);
}  // namespace windows

// The running platform's rules.
std::string Clean(std::string_view path);
bool IsAbs(std::string_view path);
std::string Join(std::initializer_list<std::string_view> elems);
std::string Base(std::string_view path);
std::string Dir(std::string_view path);

}  // namespace launcher::paths
