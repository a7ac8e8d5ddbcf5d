// The designer's rules over its texts, without any window: the damping table and the test bands
// read from and written back to their lists of lines, the numeric edits checked and rewritten
// with a point whatever the locale, the .hrtf file the designer saves and the way it opens one,
// the checks made before a test, what the curve window shows and where it opens.
//
// Threads: any thread; the designer calls them on its GUI thread. Pure apart from the file
// functions (temporary files, fresh files, renaming, saving), which touch only the files they name.
// Failure: texts that do not convert throw EConvertError, unusable values EDesignerInput, a .hrtf
// file shorter than its counts EListIndexError, file operations EFileError; each function says what
// is already changed then. CheckTestValues answers with a message instead of throwing.
// Ownership: everything is returned by value or written into the caller's structures; the files
// made here belong to the caller, who removes or renames them.
#pragma once

#include "dsp/HrtfSet.h"
#include "hrtfdesigner/TestSignal.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace sonvexa
{

// A designer input that cannot be used (out of range, no valid table row): the message is shown
// to the user in a message box and the action stops before anything is played or written.
class EDesignerInput : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A .hrtf file with the header whose counts do not fit its lines: "List index (N) out of bounds".
class EListIndexError : public std::out_of_range
{
public:
    using std::out_of_range::out_of_range;
};

// ---- the two lists -----------------------------------------------------------------------------

// Every line through ParseRow and the AddRow rule, then CloseTable; lines that do not parse are
// dropped. Empty when no line parses.
std::vector<HRTFRec> MemoToRows(const std::vector<std::string>& lines);
// One line per row: "00345 0.450 0.280" (frequency with at least five digits, dampings with three
// decimals). When any row has its own back damping every line gets the fourth number, the derived
// one (HRTFRec) where a row has none: "00345 0.450 0.280 0.450".
std::vector<std::string> RowsToMemo(const std::vector<HRTFRec>& rows);

// Fields as in ParseRow; at least two; |first| and |second| as decimal integers.
bool ParseBand(const std::string& line, band& result);
// Keeps the band only when 1 < frequency < 22000, with its width limited to 1 .. 22000.
void AddBand(std::vector<band>& bands, int frequency, int width);
// Every parsable line through AddBand; the band 1000 Hz, width 1 when none is left.
std::vector<band> MemoToBands(const std::vector<std::string>& lines);
// One line per band: "01000 00001".
std::vector<std::string> BandsToMemo(const std::vector<band>& bands);

// ---- the numeric edits -------------------------------------------------------------------------

// The texts of the designer's edits.
struct TDesignerEdits
{
    std::string NameOf = "Noname";
    std::string DelayFront = "1.59e-4";
    std::string DelayBack = "6.0e-4";
    std::string BeepLength = "16384";
    std::string SampleFreq = "44100";
    std::string TestLength = "5";
    std::string FilterLength = "512";
    std::string DelayRear; // the back speakers' delay; empty: the front delay
};

// The values parsed from them.
struct TDesignerValues
{
    float FrontDelay = 0.0f;  // seconds
    float BackDelay = 0.0f;   // seconds
    float TestSeconds = 0.0f; // seconds
    int SampleRate = 0;       // Hz
    int BeepSize = 0;         // BeepLength rounded up to a power of two, at least 8
    int FilterSize = 0;       // FilterLength rounded up likewise (shown and saved only)
    float RearDelay = -1.0f;  // seconds; negative when DelayRear is empty
    // The delay of the back speakers: RearDelay, or the front delay when none is given.
    float RearOrFrontDelay() const { return RearDelay < 0.0f ? FrontDelay : RearDelay; }
};

// The largest BeepLength/FilterLength that can be rounded up to a power of two: 2^30.
constexpr long long MaxRoundedLength = 1LL << 30;

// The smallest of 8, 16, 32, ... not below `value`; throws EDesignerInput (naming `what`) above 2^30.
int RoundUpToPowerOfTwo(long long value, const std::string& what);

// In this order, each edit converted and rewritten: DelayFront and DelayBack as "0.00e+0",
// TestLength in the shortest general form, BeepLength rounded up, SampleFreq as an integer (no
// range check), FilterLength rounded up, DelayRear (when not empty) as "0.00e+0". The first text that does
// not convert throws EConvertError; the edits before it are already rewritten. A length above 2^30 throws
// EDesignerInput.
void NormaliseEdits(TDesignerEdits& edits, TDesignerValues& values);

// ---- tests -------------------------------------------------------------------------------------

// Test sample rates the curves and the player can serve: the table ends at 24000 Hz.
constexpr int MinTestSampleRate = 8000;
constexpr int MaxTestSampleRate = 48000;
// The longest beep a test builds (its FFT holds 2 x this many samples).
constexpr int MaxTestBeepSize = 1 << 20;

// Empty when a test can be made with these values (front test unless `side`), else the message
// for the user: a sample rate outside 8000 .. 48000 Hz, a beep above 2^20, a delay that is negative
// or longer than a second, or a test so long that its WAV would not fit a WAV header.
std::string CheckTestValues(const TDesignerValues& values, bool side);

// The three virtual speakers a test sound can come from.
enum class TTestSpeaker
{
    Front,
    Side,
    Back
};
// CheckTestValues for `speaker`; the back test checks the back delay under the name DelayRear.
std::string CheckTestValuesFor(const TDesignerValues& values, TTestSpeaker speaker);

// The message shown when the HRTF list holds no valid line.
extern const char* const NoValidRowMessage;

// ---- the .hrtf file ----------------------------------------------------------------------------

// The designer's texts as a whole.
struct TDesignerTexts
{
    TDesignerEdits Edits;
    std::vector<std::string> Memo1;
    std::vector<std::string> Memo2;
};

// The lines Save writes: the header, NameOf, DelayFront, DelayBack, BeepLength, SampleFreq,
// TestLength, FilterLength, the count and lines of Memo1, the count and lines of Memo2, and
// DelayRear when it is not empty. Line ends inside NameOf become blanks.
std::vector<std::string> HRTFSaveLines(const TDesignerTexts& texts);

// Open: false (nothing changed) when line 0 is not exactly the header. Otherwise the seven edits
// are lines 1 to 7 as they are, Memo1 the N lines after the count in line 8, Memo2 the M lines
// after the count in line 9+N, DelayRear the line after them (empty when there is none). A count that does
// not convert throws EConvertError, a file shorter than its counts EListIndexError; `texts` is then
// unchanged.
bool HRTFOpenLines(const std::vector<std::string>& lines, TDesignerTexts& texts);

// ---- temporary and saved files --------------------------------------------------------------------

// The designer's two temporary files, both created here exclusively with mode 0600 in the
// temporary directory: RawFile "...sonvexa-hrtf-<digits>.tmp" and WavFile, the same name with
// ".wav". Throws EFileError when no such pair can be made.
struct TDesignerTempFiles
{
    std::string RawFile;
    std::string WavFile;
};
TDesignerTempFiles MakeDesignerTempFiles();

// A new empty file beside `path` (same directory, `path` + "." + digits + `ext`), created
// exclusively with mode 0600, for writing a result that is then renamed over `path`. Throws EFileError.
std::string MakeFreshFileBeside(const std::string& path, const std::string& ext);

// Renames `from` over `to`; throws EFileError (and removes `from`) when it cannot.
void RenameOver(const std::string& from, const std::string& to);

// Writes `lines` (each ended by a line feed) to `path`, replacing an existing file only once the
// new one is complete. Throws EFileError; no partial file is left behind.
void SaveLinesReplacing(const std::string& path, const std::vector<std::string>& lines);

// ---- what the curve window shows -----------------------------------------------------------------

struct TCurvePicture
{
    int SampleRate = 0;
    RArray FrontCurve, SideCurve, RearCurve;       // 65 entries at SampleRate
    RArray FrontImpulse, SideImpulse, RearImpulse; // 65 taps
    int FrontDelaySamples = 0;
    int SideDelaySamples = 0;
    int RearDelaySamples = 0;
    std::vector<band> Bands;
};

// The picture of the texts as they parse now, without changing them. Throws (EConvertError,
// EDesignerInput) when they cannot be parsed; the caller keeps its last good picture then.
TCurvePicture MakeCurvePicture(const TDesignerTexts& texts);

// ---- where the curve window opens ---------------------------------------------------------------

// A rectangle in screen pixels.
struct TScreenRect
{
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
};

// Where a window of `width` x `height` (its frame) opens next to `owner` (the designer's frame) on
// `screen`, so that it covers none of `busy` (the part of the designer with its edits, lists and
// buttons) and the user can go on typing there: beside the owner when it fits there whole (right,
// left, below, above, in that order); else beside `busy`, where it may cover the rest of the owner;
// shrunk to the largest such room when none holds it whole, but not below `minWidth` x `minHeight`;
// at the screen's bottom right corner when no room is that large.
TScreenRect PlaceBeside(const TScreenRect& screen, const TScreenRect& owner, const TScreenRect& busy,
                        int width, int height, int minWidth, int minHeight);

} // namespace sonvexa
