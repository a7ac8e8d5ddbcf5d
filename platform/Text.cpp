/*
 * Parses and formats numbers with std::from_chars and std::to_chars, so the process locale never
 * applies. It also provides byte-wise file-name, line-splitting and UTF-8 repair helpers. The
 * parsers trim ASCII blanks and handle the sign themselves, then require from_chars to consume the
 * rest. The formatters reshape to_chars output into the program's own patterns.
 */
#include "platform/Text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

namespace sonvexa
{
namespace
{

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Only these six ASCII bytes are stripped, so any other byte, such as a UTF-8 no-break space,
// stays and makes a number invalid.
std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

bool TryStrToFloat(std::string_view text, double& value)
{
    text = Trim(text);
    bool negative = false;
    // The sign comes off by hand because from_chars rejects a leading '+'; the check below then
    // also covers what follows a '-'.
    if (!text.empty() && (text.front() == '+' || text.front() == '-'))
    {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Requiring a digit or point first refuses "inf", "nan" and a second sign, all of which
    // general-format from_chars would otherwise handle itself. Example: " -.5 " trims to "-.5",
    // leaves ".5", parses 0.5 and gives -0.5.
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '.'))
        return false;
    double parsed = 0.0;
    auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), parsed, std::chars_format::general);
    // An out-of-range magnitude sets ec, and trailing text such as "3x" stops end short; either
    // way the answer is false and value is untouched.
    if (ec != std::errc() || end != text.data() + text.size())
        return false;
    value = negative ? -parsed : parsed;
    return true;
}

double StrToFloat(std::string_view text)
{
    double value = 0.0;
    if (!TryStrToFloat(text, value))
        throw EConvertError("\"" + std::string(text) + "\" is an invalid float");
    return value;
}

bool TryStrToInt(std::string_view text, int& value)
{
    text = Trim(text);
    // Only '+' is removed; from_chars reads a '-' itself, so "-2147483648" fits while "2147483648"
    // is out of range and fails.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return false;
    int parsed = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed, 10);
    if (ec != std::errc() || end != text.data() + text.size())
        return false;
    value = parsed;
    return true;
}

int StrToInt(std::string_view text)
{
    int value = 0;
    if (!TryStrToInt(text, value))
        throw EConvertError("\"" + std::string(text) + "\" is an invalid integer");
    return value;
}

float ToFloat32(double value)
{
    constexpr double limit = static_cast<double>(std::numeric_limits<float>::max());
    if (value > limit || value < -limit)
    {
        // Beyond the largest float, unless it still rounds down to it.
        const double halfUlp = std::ldexp(1.0, 127 - 24);
        if (std::fabs(value) >= limit + halfUlp)
            return value > 0 ? std::numeric_limits<float>::infinity()
                             : -std::numeric_limits<float>::infinity();
        return value > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
    }
    return static_cast<float>(value);
}

std::string FloatToStrG(double value)
{
    if (value == 0.0)
        return "0";
    if (!std::isfinite(value))
        return std::isnan(value) ? "Nan" : (value > 0 ? "+Inf" : "-Inf");
    // Scientific text with 15 significant digits; from_chars-free and locale-free via to_chars.
    char buffer[64];
    // Precision 14 after the point gives 15 significant digits, which rounds binary noise away:
    // 0.1 + 0.2 becomes 3.00000000000000e-01 and then "0.3".
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14);
    std::string sci(buffer, result.ptr);
    const size_t ePos = sci.find('e');
    std::string mantissa = sci.substr(0, ePos);
    const int exponent = std::stoi(sci.substr(ePos + 1));
    const bool negative = mantissa.front() == '-';
    if (negative)
        mantissa.erase(0, 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.')
            digits += c;
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    std::string out = negative ? "-" : "";
    // Plain notation for exponents -5 to 14. 0.5 has digits "5" and exponent -1, giving "0.5".
    // 1234.5 has "12345" and exponent 3, hence four integer digits and "1234.5". 1e20 falls
    // through to "1E+20".
    if (exponent >= -5 && exponent < 15)
    {
        if (exponent < 0)
        {
            out += "0.";
            out.append(static_cast<size_t>(-exponent - 1), '0');
            out += digits;
        }
        else
        {
            const size_t intDigits = static_cast<size_t>(exponent) + 1;
            if (digits.size() <= intDigits)
                out += digits + std::string(intDigits - digits.size(), '0');
            else
                out += digits.substr(0, intDigits) + "." + digits.substr(intDigits);
        }
        return out;
    }
    out += digits.substr(0, 1);
    if (digits.size() > 1)
        out += "." + digits.substr(1);
    out += exponent < 0 ? "E-" : "E+";
    out += std::to_string(exponent < 0 ? -exponent : exponent);
    return out;
}

std::string FormatFloatE00(double value)
{
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 2);
    std::string sci(buffer, result.ptr); // e.g. "1.59e-04"
    const size_t ePos = sci.find('e');
    // to_chars writes at least two exponent digits ("e-04"); rebuilding the exponent from its
    // value drops the leading zero.
    const int exponent = std::stoi(sci.substr(ePos + 1));
    return sci.substr(0, ePos) + (exponent < 0 ? "e-" : "e+") +
           std::to_string(exponent < 0 ? -exponent : exponent);
}

std::string IntToStrZero(long long value, int width)
{
    const bool negative = value < 0;
    // The sign stays outside the padding: -5 with width 3 gives "-005".
    std::string digits = std::to_string(negative ? -value : value);
    if (static_cast<int>(digits.size()) < width)
        digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
    return negative ? "-" + digits : digits;
}

std::string FormatFloatFixed(double value, int decimals)
{
    char buffer[128];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    // Only a result longer than 128 bytes fails, such as 1e200 in fixed notation, which then falls
    // back on general format.
    if (result.ec != std::errc())
        return FloatToStrG(value);
    return std::string(buffer, result.ptr);
}

std::string LowerAscii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool SameTextAscii(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && LowerAscii(a) == LowerAscii(b);
}

std::string ExtractFileExt(std::string_view fileName)
{
    const size_t slash = fileName.rfind('/');
    const size_t dot = fileName.rfind('.');
    // A dot before the last slash belongs to a directory: "/a.b/c" has no extension, while "/a/.x"
    // has ".x".
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return {};
    return std::string(fileName.substr(dot));
}

std::string ChangeFileExt(std::string_view fileName, std::string_view ext)
{
    const std::string current = ExtractFileExt(fileName);
    // Cutting the current extension's length off the end either replaces it or appends: with
    // ".mp3", "d/x.wav" becomes "d/x.mp3" and "d/x" becomes "d/x.mp3".
    return std::string(fileName.substr(0, fileName.size() - current.size())) + std::string(ext);
}

std::string ExtractFilePath(std::string_view fileName)
{
    const size_t slash = fileName.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(fileName.substr(0, slash + 1));
}

std::string ExtractFileName(std::string_view fileName)
{
    const size_t slash = fileName.rfind('/');
    return std::string(slash == std::string_view::npos ? fileName : fileName.substr(slash + 1));
}

std::vector<std::string> SplitLines(std::string_view text)
{
    std::vector<std::string> lines;
    std::string current;
    // pending marks characters since the last line end. So "a\n" gives one line, "a\n\nb" gives
    // "a", "" and "b", and empty text gives none.
    bool pending = false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c == '\n' || c == '\r')
        {
            lines.push_back(current);
            current.clear();
            pending = false;
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        }
        else
        {
            current += c;
            pending = true;
        }
    }
    if (pending)
        lines.push_back(current);
    return lines;
}

std::string MakeValidUtf8(std::string_view text)
{
    static const char replacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size())
    {
        const auto b = static_cast<unsigned char>(text[i]);
        size_t len = 0;
        unsigned min = 0;
        // Lead bytes C0, C1 and F5 to FF, and stray continuation bytes 80 to BF, keep len 0 and
        // are replaced.
        if (b < 0x80)
            len = 1;
        else if (b >= 0xC2 && b <= 0xDF)
            len = 2, min = 0x80;
        else if (b >= 0xE0 && b <= 0xEF)
            len = 3, min = 0x800;
        else if (b >= 0xF0 && b <= 0xF4)
            len = 4, min = 0x10000;
        bool ok = len > 0 && i + len <= text.size();
        unsigned cp = len == 1 ? b : (len == 2 ? b & 0x1Fu : (len == 3 ? b & 0x0Fu : b & 0x07u));
        for (size_t k = 1; ok && k < len; ++k)
        {
            const auto cont = static_cast<unsigned char>(text[i + k]);
            if ((cont & 0xC0) != 0x80)
                ok = false;
            cp = (cp << 6) | (cont & 0x3Fu);
        }
        // min refuses overlong forms such as E0 80 80; code points above U+10FFFF or in the
        // surrogate range are refused as well.
        if (ok && len > 1 && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (ok)
        {
            out.append(text.substr(i, len));
            i += len;
        }
        else
        {
            // Each bad byte becomes one U+FFFD and decoding resumes at the next byte, so a
            // truncated E2 82 at the end yields two replacements.
            out += replacement;
            ++i;
        }
    }
    return out;
}

} // namespace sonvexa
