// Media made at test time for the extraction tests: small DVD-Video folders authored with ffmpeg
// and dvdauthor, an ISO image of one, and media files with several audio streams. Made once (a few
// seconds) into <build>/test-media when the test program is built with SONVEXA_TEST_MEDIA_DIR and
// shared by every later test process, which only reads it; otherwise made per test program in
// the temporary directory and removed when it ends.
#pragma once

#include <string>
#include <vector>

namespace sonvexa::test
{

struct TExtractFixtures
{
    std::string Dir; // everything lives here, with a trailing '/'

    // Four titles: 1 (3 s) AC-3 5.1 aid 128 + LPCM stereo aid 160 (made from LpcmSource);
    // 2 (2 s) DTS 5.1 aid 136 + MPEG layer 2 stereo aid 0; 3 (1 s) no audio; 4 (0.6 s) AC-3
    // stereo, reported as 0.60 seconds long.
    std::string DVDFolder;
    std::string DVDImage;   // ISO image of DVDFolder
    std::string SingleDVD;  // one title: 1 s, AC-3 stereo aid 128
    std::string LpcmSource; // 16-bit stereo 48 kHz WAV of title 1's LPCM track

    std::string Film;        // video + AC-3 5.1 (stream 0:1) + DTS 5.1 (stream 0:2)
    std::string PcmTrueHD;   // pcm_s24le stereo (0:0) + TrueHD stereo (0:1)
    std::string ManyStreams; // twelve MP2 mono streams 0:0 .. 0:11, each its own tone

    std::string Error; // why a fixture could not be made; empty when all are there
};

// The fixtures; made on the first call.
const TExtractFixtures& ExtractFixtures();

// Runs a program (full path) to its end without a shell; its merged output lines and exit code.
struct TToolRun
{
    int ExitCode = -1;
    std::vector<std::string> Lines;
};
TToolRun RunProgram(const std::string& executable, const std::vector<std::string>& args,
                    const std::vector<std::string>& environment = {});

// As RunProgram, but a program still running after `timeoutMs` is terminated (TimedOut set), so a
// test of something that used to hang ends anyway.
struct TTimedRun : TToolRun
{
    bool TimedOut = false;
};
TTimedRun RunProgramFor(const std::string& executable, const std::vector<std::string>& args, int timeoutMs);

// A copy of the fixtures' DVD image at `destination` in which the sectors of title 1's video
// object from a quarter of its length on are zeroed, as on a damaged disc. "" on success, else
// why it could not be made.
std::string MakeDamagedImage(const TExtractFixtures& fixtures, const std::string& destination);

// A tmpfs of `kib` KiB mounted on a fresh folder under `parent` for as long as the object lives: a
// disk that fills up. Error says why it could not be mounted (not root, no permission).
class TSmallDisk
{
public:
    TSmallDisk(const std::string& parent, int kib);
    ~TSmallDisk();
    TSmallDisk(const TSmallDisk&) = delete;
    TSmallDisk& operator=(const TSmallDisk&) = delete;

    std::string Dir; // with a trailing '/'
    std::string Error;

private:
    bool Mounted = false;
};

// The names in a folder (without "." and ".."), sorted.
std::vector<std::string> FolderEntries(const std::string& dir);

// A program on the search path (tests only; the programs themselves never search it), or "".
std::string FindOnSearchPath(const std::string& name);

// ffprobe's codec_name and channels of the first audio stream ("" / 0 when unreadable).
struct TStreamFacts
{
    std::string Codec;
    int Channels = 0;
};
TStreamFacts ProbeFirstAudio(const std::string& path);

// The interleaved 16-bit samples of a PCM WAV file (empty when it is not one).
std::vector<short> WavSamples16(const std::string& path);

// Whole file as bytes.
std::string ReadBytes(const std::string& path);

} // namespace sonvexa::test
