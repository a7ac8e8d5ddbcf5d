// Number <-> text with a point as decimal separator whatever the process locale (the window
// toolkit sets the locale from the environment at start), and the small string and file-name
// helpers the whole program shares.
//
// Threads: all functions are pure and safe on any thread.
// Failure: StrToFloat and StrToInt throw EConvertError; the Try forms answer false instead; the
// other functions do not fail.
// Ownership: everything is returned by value.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sonvexa
{

// A text that does not convert to a number. Message: "\"TEXT\" is an invalid float" or
// "\"TEXT\" is an invalid integer".
class EConvertError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Decimal floating-point text with a point: optional blanks around, optional sign, digits with an
// optional fraction, optional exponent ("1.59e-4", " -.5 ", "3"). No hex, inf or nan.
bool TryStrToFloat(std::string_view text, double& value);
double StrToFloat(std::string_view text); // throws EConvertError

// Decimal integer text, optional blanks around and optional sign; must fit 32 bits.
bool TryStrToInt(std::string_view text, int& value);
int StrToInt(std::string_view text); // throws EConvertError

// The nearest 32-bit float of a double; magnitudes beyond the float range become +/-infinity (a
// plain cast of such a value is undefined).
float ToFloat32(double value);

// General format: at most 15 significant digits, no trailing zeros, a point, scientific form
// ("9.99999968265523E-21") only for very small or very large magnitudes. 3 -> "3", 0.5 -> "0.5".
std::string FloatToStrG(double value);

// The pattern "0.00e+0": one digit, point, two digits, 'e', sign, at least one exponent digit.
// 1.59e-4 -> "1.59e-4", 0.0006 -> "6.00e-4", 12 -> "1.20e+1".
std::string FormatFloatE00(double value);

// Decimal text with at least `width` digits, leading zeros ("00345"); a minus sign comes first.
std::string IntToStrZero(long long value, int width);

// Fixed decimals with a point (FormatFloatFixed(0.45, 3) -> "0.450").
std::string FormatFloatFixed(double value, int decimals);

std::string LowerAscii(std::string_view text);
bool SameTextAscii(std::string_view a, std::string_view b);

// File names are bytes. The extension is the part from the last '.' of the last path component
// (dot included), or empty.
std::string ExtractFileExt(std::string_view fileName);
std::string ChangeFileExt(std::string_view fileName, std::string_view ext); // replaces or appends
std::string ExtractFilePath(std::string_view fileName);                     // with trailing '/', or ""
std::string ExtractFileName(std::string_view fileName);

// Splits text into lines at LF, CR LF and lone CR (a final line end gives no extra empty line).
std::vector<std::string> SplitLines(std::string_view text);

// Replaces every byte sequence that is not valid UTF-8 by U+FFFD, so a widget can show it.
std::string MakeValidUtf8(std::string_view text);

} // namespace sonvexa
