// sonvexa-convert run as a program: naming, modes, output types, the probe listing, and the exit
// status and message of each kind of bad input.
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "support/JobFixtures.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace sonvexa
{
namespace
{

using test::FilesIn;
using test::JobTempDir;
using test::MakeToneSource;
using test::ProbeWithFFprobe;
using test::ReadWav16;
using test::RunTool;
using test::TRunResult;
using test::TScratchDir;

std::string Converter()
{
    return ProgramDirectory() + "sonvexa-convert";
}

bool Has(const TRunResult& r, const std::string& part)
{
    return std::any_of(r.Lines.begin(), r.Lines.end(),
                       [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

std::string Joined(const TRunResult& r)
{
    std::string all;
    for (const std::string& line : r.Lines)
        all += line + "\n";
    return all;
}

class ConvertProgram : public ::testing::Test
{
protected:
    void TearDown() override { EXPECT_TRUE(FilesIn(JobTempDir()).empty()) << "temporary files left behind"; }
    TScratchDir Dir;
};

TEST_F(ConvertProgram, ModesAndOutputTypesNameTheirResults)
{
    MakeToneSource(Dir.File("a.wav"), 2, "stereo", 44100, 1.0);
    MakeToneSource(Dir.File("s.ac3"), 6, "5.1", 48000, 1.0, {"-c:a", "ac3"});

    struct Case
    {
        std::vector<std::string> Args;
        std::string Result;
        std::string Codec;
    };
    const std::string sofa = "/usr/share/libmysofa/default.sofa";
    const Case cases[] = {
        {{Dir.File("a.wav")}, "a_HP.flac", "flac"},
        {{"--speaker", "-o", Dir.File("fold.wav"), Dir.File("s.ac3")}, "fold.wav", "pcm_s16le"},
        {{"-o", Dir.File("mine.mp3"), Dir.File("s.ac3")}, "mine.mp3", "mp3"},
        {{"--sofa", sofa, "--radius", "5", "-o", Dir.File("x.opus"), Dir.File("s.ac3")}, "x.opus", "opus"},
        {{"--sofa", sofa, "--type=time", Dir.File("a.wav")}, "a_Sofa.flac", "flac"},
    };
    for (const Case& c : cases)
    {
        const TRunResult r = RunTool(Converter(), c.Args);
        ASSERT_EQ(r.ExitCode, 0) << Joined(r);
        ASSERT_TRUE(FileExists(Dir.File(c.Result))) << c.Result << "\n" << Joined(r);
        const auto info = ProbeWithFFprobe(Dir.File(c.Result));
        EXPECT_EQ(info.at("codec_name"), c.Codec) << c.Result;
        EXPECT_EQ(info.at("channels"), "2") << c.Result;
        EXPECT_TRUE(Has(r, " -> " + Dir.File(c.Result))) << Joined(r);
    }
    // The intermediate WAV goes unless asked to stay.
    EXPECT_FALSE(FileExists(Dir.File("a_HP.wav")));
    EXPECT_FALSE(FileExists(Dir.File("mine.wav")));
}

TEST_F(ConvertProgram, SeveralInputsTakeFolderAndTypeAndNeverCollide)
{
    MakeToneSource(Dir.File("a.wav"), 2, "stereo", 44100, 0.5);
    MakeToneSource(Dir.File("a.ac3"), 6, "5.1", 48000, 0.5, {"-c:a", "ac3"});
    MakeToneSource(Dir.File("b.flac"), 3, "2.1", 44100, 0.5, {"-c:a", "flac"});
    ::mkdir(Dir.File("out").c_str(), 0755);

    TRunResult r =
        RunTool(Converter(), {"-m", "2", "--keep-wav", "-o", Dir.File("out/AutoCreatedFilename.wav"),
                              Dir.File("a.wav"), Dir.File("a.ac3"), Dir.File("b.flac")});
    ASSERT_EQ(r.ExitCode, 0) << Joined(r);
    for (const char* name : {"out/a_HP.wav", "out/a_HP_2.wav", "out/b_HP.wav"})
        EXPECT_TRUE(FileExists(Dir.File(name))) << name << "\n" << Joined(r);
    EXPECT_TRUE(Has(r, "renamed")) << Joined(r);
    EXPECT_EQ(ReadWav16(Dir.File("out/a_HP_2.wav")).Rate, 48000u);

    // Without -o: flac beside each input. Neither a source nor another file is ever overwritten:
    // b.flac would become b.flac itself, and a.ac3's intermediate WAV would be the existing a.wav.
    const auto before = test::ReadBytes(Dir.File("a.wav"));
    MakeToneSource(Dir.File("c.ac3"), 6, "5.1", 48000, 0.5, {"-c:a", "ac3"});
    r = RunTool(Converter(), {"--speaker", Dir.File("a.ac3"), Dir.File("b.flac"), Dir.File("c.ac3")});
    EXPECT_EQ(r.ExitCode, 1) << Joined(r);
    // The reasons are worded as the desktop program words them (one planner for both).
    EXPECT_TRUE(
        Has(r, "b.flac: failed: The result \"" + Dir.File("b.flac") + "\" would replace the source file"))
        << Joined(r);
    EXPECT_TRUE(Has(r, "a.ac3: failed: The intermediate WAV \"" + Dir.File("a.wav") + "\" exists already"))
        << Joined(r);
    EXPECT_EQ(test::ReadBytes(Dir.File("a.wav")), before);
    EXPECT_FALSE(FileExists(Dir.File("a.flac")));
    EXPECT_TRUE(FileExists(Dir.File("c.flac")));
}

TEST_F(ConvertProgram, AwkwardNamesAndTagsReachTheResult)
{
    const std::string odd = Dir.File("-it's \"a\" song.wav");
    MakeToneSource(odd, 2, "stereo", 44100, 0.5);
    const TRunResult r = RunTool(Converter(), {"--title", "Tëst \"quoted\"", "--year=1999", "--", odd});
    ASSERT_EQ(r.ExitCode, 0) << Joined(r);
    const std::string result = Dir.File("-it's \"a\" song_HP.flac");
    ASSERT_TRUE(FileExists(result)) << Joined(r);
    const auto info = ProbeWithFFprobe(result);
    EXPECT_EQ(info.at("TAG:title"), "Tëst \"quoted\"");
}

TEST_F(ConvertProgram, ProbeListsWhatItFinds)
{
    MakeToneSource(Dir.File("st.wav"), 2, "stereo", 44100, 0.3);
    MakeToneSource(Dir.File("s51.flac"), 6, "5.1", 48000, 0.3, {"-c:a", "flac", "-metadata", "artist=Me"});
    MakeToneSource(Dir.File("two1.flac"), 3, "2.1", 96000, 0.3, {"-c:a", "flac"});
    const TRunResult r =
        RunTool(Converter(), {"--probe", Dir.File("st.wav"), Dir.File("s51.flac"), Dir.File("two1.flac")});
    ASSERT_EQ(r.ExitCode, 0) << Joined(r);
    const std::string expected = "file: " + Dir.File("st.wav") +
                                 "\nusable: yes\nchannels: 2\nlfe: 0\nsamplerate: 44100\nmultiple: no\n"
                                 "title: \nartist: \nalbum: \nyear: \ngenre: \n\n"
                                 "file: " +
                                 Dir.File("s51.flac") +
                                 "\nusable: yes\nchannels: 6\nlfe: 1\nsamplerate: 48000\nmultiple: no\n"
                                 "title: \nartist: Me\nalbum: \nyear: \ngenre: \n\n"
                                 "file: " +
                                 Dir.File("two1.flac") +
                                 "\nusable: yes\nchannels: 3\nlfe: 1\nsamplerate: 96000\nmultiple: no\n"
                                 "title: \nartist: \nalbum: \nyear: \ngenre: \n";
    EXPECT_EQ(Joined(r), expected);
}

// 7.1 is converted; a layout of seven or more channels that is not is named, in the probe's report
// and in the conversion's refusal.
TEST_F(ConvertProgram, SevenPointOneIsConvertedAndOtherWideLayoutsAreNamed)
{
    MakeToneSource(Dir.File("film.flac"), 8, "7.1", 48000, 0.3, {"-c:a", "flac"});
    MakeToneSource(Dir.File("octo.wav"), 8, "octagonal", 48000, 0.3);
    const TRunResult probe = RunTool(Converter(), {"--probe", Dir.File("film.flac"), Dir.File("octo.wav")});
    const std::string report = Joined(probe);
    EXPECT_NE(report.find("usable: yes\nchannels: 8\nlfe: 1\nsamplerate: 48000\nmultiple"), std::string::npos)
        << report;
    EXPECT_NE(report.find("usable: no\nchannels: 8\nlfe: -1\nsamplerate: 48000\n"
                          "refused: The channel layout octagonal (8 channels) is not supported\n"),
              std::string::npos)
        << report;
    const TRunResult run = RunTool(Converter(), {Dir.File("film.flac"), Dir.File("octo.wav")});
    EXPECT_EQ(run.ExitCode, 1) << Joined(run);
    EXPECT_TRUE(Has(run, "octo.wav: failed: The channel layout octagonal (8 channels) is not supported"))
        << Joined(run);
    EXPECT_TRUE(FileExists(Dir.File("film_HP.flac")));
    EXPECT_FALSE(FileExists(Dir.File("octo_HP.flac")));
}

TEST_F(ConvertProgram, BadInputGetsAClearMessageAndAStatus)
{
    MakeToneSource(Dir.File("good.wav"), 2, "stereo", 44100, 0.3);
    test::WriteBytes(Dir.File("noaudio.wav"), {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});

    struct Case
    {
        std::vector<std::string> Args;
        int Status;
        std::string Message;
    };
    const Case cases[] = {
        {{"--frobnicate", Dir.File("good.wav")}, 2, "Unknown option --frobnicate"},
        {{}, 2, "No input file given"},
        {{"-o", Dir.File("x.ogg"), Dir.File("good.wav")},
         1,
         "Unsupported output filename, filename with point?"},
        {{"--sofa", Dir.File("none.sofa"), Dir.File("good.wav")}, 2, "To Sofalize first Select Sofa File"},
        {{"-r", Dir.File("none.hrtf"), Dir.File("good.wav")}, 2, "not found"},
        {{"-o", Dir.File("nofolder/x.wav"), Dir.File("good.wav")}, 1, "Cannot write into the folder"},
        // A bad first input does not stop the second.
        {{"-m", "1", Dir.File("missing.wav"), Dir.File("noaudio.wav"), Dir.File("good.wav")},
         1,
         "missing or unreadable input"},
    };
    for (const Case& c : cases)
    {
        const TRunResult r = RunTool(Converter(), c.Args);
        EXPECT_EQ(r.ExitCode, c.Status) << Joined(r);
        EXPECT_TRUE(Has(r, c.Message)) << c.Message << "\n" << Joined(r);
    }
    const TRunResult last = RunTool(Converter(), {Dir.File("noaudio.wav"), Dir.File("good.wav")});
    EXPECT_TRUE(Has(last, "noaudio.wav: failed: No supported audio available")) << Joined(last);
    EXPECT_TRUE(FileExists(Dir.File("good_HP.flac")));
}

TEST_F(ConvertProgram, EndsAtOnceWithoutFFmpegBesideIt)
{
    const std::string copy = Dir.File("sonvexa-convert");
    test::WriteBytes(copy, test::ReadBytes(Converter()));
    ::chmod(copy.c_str(), 0755);
    MakeToneSource(Dir.File("a.wav"), 2, "stereo", 44100, 0.3);
    const TRunResult r = RunTool(copy, {Dir.File("a.wav")});
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_TRUE(Has(r, "ffmpeg not found beside the program")) << Joined(r);
    EXPECT_FALSE(FileExists(Dir.File("a_HP.flac")));
}

// A failing ffmpeg (the runner tests' child helper standing in for it beside a copy of the program)
// makes the program fail: no success line, exit status 1, the reason on its line, nothing under the
// result's name.
TEST_F(ConvertProgram, AFailingFFmpegIsAFailureNeverASuccess)
{
    // Long enough that the stand-in's tenth of a second is far short of what the probe announces.
    MakeToneSource(Dir.File("a.wav"), 2, "stereo", 44100, 2.5);
    const std::string bin = Dir.File("bin/");
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(Converter(), bin + "sonvexa-convert");
    std::filesystem::create_symlink(ProgramDirectory() + "child_helper", bin + "ffmpeg");
    ::setenv("SONVEXA_FAKE_REAL", (ProgramDirectory() + "ffmpeg").c_str(), 1);
    struct TCase
    {
        const char* Road; // option of the road ("" for the streamed one)
        const char* Stage;
        const char* Fault;
        const char* Reason;
        bool WavKept; // the streamed road feeds the encoder directly: it writes no WAV to keep
    };
    for (const TCase& c :
         {TCase{"--described-road", "decode", "killed", "decoding with ffmpeg failed", false},
          TCase{"--described-road", "decode", "unfinished", "unfinished float WAV", false},
          TCase{"--described-road", "encode", "exit1", "encoding with ffmpeg failed", true},
          TCase{"", "decode", "killed", "decoding with ffmpeg failed", false},
          TCase{"", "decode", "unfinished", "decoding with ffmpeg failed", false},
          TCase{"", "encode", "exit1", "encoding with ffmpeg failed", false}})
    {
        SCOPED_TRACE(std::string(c.Road) + " " + c.Stage + " " + c.Fault);
        ::setenv("SONVEXA_FAKE_STAGE", c.Stage, 1);
        ::setenv("SONVEXA_FAKE_FAULT", c.Fault, 1);
        std::vector<std::string> args = {Dir.File("a.wav")};
        if (*c.Road != '\0')
            args.insert(args.begin(), c.Road);
        const TRunResult r = RunTool(bin + "sonvexa-convert", args);
        EXPECT_EQ(r.ExitCode, 1) << Joined(r);
        EXPECT_FALSE(Has(r, " -> ")) << Joined(r);
        EXPECT_TRUE(Has(r, "a.wav: failed: ")) << Joined(r);
        EXPECT_TRUE(Has(r, c.Reason)) << Joined(r);
        EXPECT_FALSE(FileExists(Dir.File("a_HP.flac")));
        EXPECT_EQ(FileExists(Dir.File("a_HP.wav")), c.WavKept);
        ::unlink(Dir.File("a_HP.wav").c_str());
        for (const std::string& name : FilesIn(Dir.Folder()))
            EXPECT_EQ(name.find(".part-"), std::string::npos) << name;
    }
    ::unsetenv("SONVEXA_FAKE_REAL");
    ::unsetenv("SONVEXA_FAKE_STAGE");
    ::unsetenv("SONVEXA_FAKE_FAULT");
}

// Two converters started at once on one output name: each writes its own parts and the result is
// replaced whole, so it is always one input's complete result and nothing else is left.
TEST_F(ConvertProgram, TwoConvertersOnOneOutputNameNeverMix)
{
    MakeToneSource(Dir.File("short.wav"), 2, "stereo", 44100, 0.5);
    MakeToneSource(Dir.File("long.wav"), 2, "stereo", 44100, 2.0);
    const std::string output = Dir.File("same.flac");
    TRunResult results[2];
    std::thread other([&] { results[1] = RunTool(Converter(), {"-o", output, Dir.File("long.wav")}); });
    results[0] = RunTool(Converter(), {"-o", output, Dir.File("short.wav")});
    other.join();
    for (const TRunResult& r : results)
        EXPECT_EQ(r.ExitCode, 0) << Joined(r);
    const auto info = ProbeWithFFprobe(output);
    ASSERT_FALSE(info.empty());
    const long frames = std::atol(info.at("duration_ts").c_str());
    const long shortFrames = 4096 * (22050 / 4096 + 2), longFrames = 4096 * (88200 / 4096 + 2);
    EXPECT_TRUE(frames == shortFrames || frames == longFrames) << frames;
    const auto names = FilesIn(Dir.Folder());
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"short.wav", "long.wav", "same.flac"}));
}

// SIGTERM (as Ctrl-C) stops every job at once: the running ffmpeg is ended, nothing is left under
// the result's name or in the temporary folder, and the run reports the stop as a failure.
TEST_F(ConvertProgram, TerminationStopsTheJobsAndLeavesNothing)
{
    MakeToneSource(Dir.File("a.wav"), 2, "stereo", 44100, 0.5);
    const std::string bin = Dir.File("bin/");
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(Converter(), bin + "sonvexa-convert");
    std::filesystem::create_symlink(ProgramDirectory() + "child_helper", bin + "ffmpeg");
    ::setenv("SONVEXA_FAKE_REAL", (ProgramDirectory() + "ffmpeg").c_str(), 1);
    ::setenv("SONVEXA_FAKE_STAGE", "decode", 1);
    ::setenv("SONVEXA_FAKE_FAULT", "hang", 1);
    TProcess converter;
    converter.Executable = bin + "sonvexa-convert";
    converter.Parameters = {Dir.File("a.wav")};
    converter.Execute();
    // Wait until the decoding runs (its progress reaches the terminal as the job's status).
    std::string output;
    char chunk[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (output.find("Decompress audiofile") == std::string::npos && !converter.OutputClosed() &&
           std::chrono::steady_clock::now() < deadline)
        output.append(chunk, converter.Read(chunk, sizeof chunk, 200));
    ::kill(converter.ProcessId(), SIGTERM);
    const auto stopped = std::chrono::steady_clock::now();
    while (!converter.OutputClosed())
        output.append(chunk, converter.Read(chunk, sizeof chunk, 1000));
    const int status = converter.WaitOnExit();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(10)) << output;
    ::unsetenv("SONVEXA_FAKE_REAL");
    ::unsetenv("SONVEXA_FAKE_STAGE");
    ::unsetenv("SONVEXA_FAKE_FAULT");
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("a.wav: failed: "), std::string::npos) << output;
    EXPECT_NE(output.find("stopped by Break"), std::string::npos) << output;
    EXPECT_EQ(output.find(" -> "), std::string::npos) << output;
    EXPECT_FALSE(FileExists(Dir.File("a_HP.flac")));
    EXPECT_FALSE(FileExists(Dir.File("a_HP.wav")));
}

// A converter killed outright leaves its part file beside the result and its temporary file; the
// next run removes them, but never the files of a running process nor anything else.
TEST_F(ConvertProgram, WhatAKilledRunLeftIsRemovedByTheNextRun)
{
    MakeToneSource(Dir.File("a.wav"), 2, "stereo", 44100, 0.5);
    const std::string bin = Dir.File("bin/");
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(Converter(), bin + "sonvexa-convert");
    std::filesystem::create_symlink(ProgramDirectory() + "child_helper", bin + "ffmpeg");
    ::setenv("SONVEXA_FAKE_REAL", (ProgramDirectory() + "ffmpeg").c_str(), 1);
    ::setenv("SONVEXA_FAKE_FAULT", "hang", 1);
    auto ours = [](const std::string& folder)
    {
        std::vector<std::string> names;
        for (const std::string& name : FilesIn(folder))
            if (name.find(".part-") != std::string::npos || name.rfind("dvdrip", 0) == 0)
                names.push_back(name);
        return names;
    };
    // The stage-by-stage road hangs while decoding (its temporary file exists), the streamed road
    // while encoding (its part file exists); each is killed once its file is there.
    for (const char* stage : {"decode", "encode"})
    {
        ::setenv("SONVEXA_FAKE_STAGE", stage, 1);
        TProcess converter;
        converter.Executable = bin + "sonvexa-convert";
        converter.Parameters = {Dir.File("a.wav")};
        const bool decode = std::string(stage) == "decode";
        if (decode)
            converter.Parameters.insert(converter.Parameters.begin(), "--described-road");
        converter.Execute();
        const std::string folder = decode ? JobTempDir() : Dir.Folder();
        char chunk[4096];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (ours(folder).empty() && std::chrono::steady_clock::now() < deadline)
            converter.Read(chunk, sizeof chunk, 100);
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // into the hanging ffmpeg
        ::kill(converter.ProcessId(), SIGKILL);
        converter.WaitOnExit();
        if (decode)
        {
            ASSERT_EQ(ours(JobTempDir()).size(), 1u) << "the killed run left no temporary file to clean";
        }
    }
    // The second run removed the first one's temporary file when it started.
    EXPECT_EQ(ours(JobTempDir()), std::vector<std::string>());
    ::unsetenv("SONVEXA_FAKE_REAL");
    ::unsetenv("SONVEXA_FAKE_STAGE");
    ::unsetenv("SONVEXA_FAKE_FAULT");
    ASSERT_EQ(ours(Dir.Folder()).size(), 1u) << "the killed run left no part file to clean";
    // A running process's part (this test's) and a file that only looks alike stay.
    const std::string live = Dir.File(".b.part-" + std::to_string(::getpid()) + "-00c0ffee.flac");
    const std::string other = Dir.File("dvdrip-notes.txt");
    for (const std::string& name : {live, other})
        test::WriteBytes(name, {'k'});

    const TRunResult r = RunTool(Converter(), {Dir.File("a.wav")});
    EXPECT_EQ(r.ExitCode, 0) << Joined(r);
    EXPECT_EQ(ours(JobTempDir()), std::vector<std::string>());
    const std::vector<std::string> left = ours(Dir.Folder());
    EXPECT_EQ(std::set<std::string>(left.begin(), left.end()),
              (std::set<std::string>{ExtractFileName(live), ExtractFileName(other)}));
    EXPECT_TRUE(FileExists(other));
    ::unlink(live.c_str());
}

// A converter whose ffmpeg is a script: `body` runs with REAL set to the real ffmpeg.
std::string ScriptedConverter(const TScratchDir& dir, const std::string& body)
{
    const std::string bin = dir.File("bin/");
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(Converter(), bin + "sonvexa-convert");
    const std::string text = "#!/bin/sh\nREAL='" + ProgramDirectory() + "ffmpeg'\n" + body + "\n";
    test::WriteBytes(bin + "ffmpeg", std::vector<std::uint8_t>(text.begin(), text.end()));
    ::chmod((bin + "ffmpeg").c_str(), 0755);
    return bin + "sonvexa-convert";
}

// Runs `converter` with `args`, sends SIGINT once `ready` says so (or after 30 s), and returns the
// output and the seconds from the interrupt to the end.
std::pair<std::string, double> InterruptWhen(const std::string& converter,
                                             const std::vector<std::string>& args,
                                             const std::function<bool()>& ready, int& status)
{
    TProcess process;
    process.Executable = converter;
    process.Parameters = args;
    process.Execute();
    std::string output;
    char chunk[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ready() && !process.OutputClosed() && std::chrono::steady_clock::now() < deadline)
        output.append(chunk, process.Read(chunk, sizeof chunk, 100));
    ::kill(process.ProcessId(), SIGINT);
    const auto sent = std::chrono::steady_clock::now();
    while (!process.OutputClosed())
        output.append(chunk, process.Read(chunk, sizeof chunk, 1000));
    status = process.WaitOnExit();
    return {output, std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count()};
}

TEST_F(ConvertProgram, AnInterruptStopsAProbeAtOnce)
{
    MakeToneSource(Dir.File("a.wav"), 2, "stereo", 44100, 0.5);
    const std::string marker = Dir.File("probing");
    // The probe (ffmpeg with an input and no output) takes half a minute.
    const std::string converter =
        ScriptedConverter(Dir, "case \"$*\" in *pcm_f32le*|*-c:a*) exec \"$REAL\" \"$@\";; esac\ntouch '" +
                                   marker + "'\nexec sleep 30");
    int status = -1;
    const auto [output, took] = InterruptWhen(
        converter, {Dir.File("a.wav")}, [&] { return FileExists(marker); }, status);
    EXPECT_LT(took, 5.0) << output;
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("a.wav: failed: not started (interrupted)"), std::string::npos) << output;
}

TEST_F(ConvertProgram, AResultFinishedBeforeAnInterruptIsReportedAsFinished)
{
    MakeToneSource(Dir.File("a.wav"), 2, "stereo", 44100, 0.5);
    MakeToneSource(Dir.File("b.wav"), 2, "stereo", 44100, 0.5);
    // b.wav's decoding never ends; a.wav converts normally.
    const std::string converter = ScriptedConverter(
        Dir, "case \"$*\" in *b.wav*pcm_f32le*) exec sleep 600;; esac\nexec \"$REAL\" \"$@\"");
    int status = -1;
    const auto [output, took] = InterruptWhen(
        converter, {"-m", "1", Dir.File("a.wav"), Dir.File("b.wav")},
        [&] { return FileExists(Dir.File("a_HP.flac")); }, status);
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(
        output.find(Dir.File("a.wav") + " -> " + Dir.File("a_HP.flac") + " (finished before the interrupt)"),
        std::string::npos)
        << output;
    EXPECT_NE(output.find("b.wav: failed: "), std::string::npos) << output;
    EXPECT_TRUE(FileExists(Dir.File("a_HP.flac")));
    EXPECT_FALSE(FileExists(Dir.File("b_HP.flac")));
}

// While the converter probes the next file its running jobs go on: their synchronised calls are
// served from inside the probe. The probe of b.wav waits (up to 15 s) for a.wav's result, which
// only a job that keeps moving can finish; it notes whether the result came in time. The
// stage-by-stage road makes a synchronised call before every read of its ffmpeg's output, so its
// job stands still at once when nobody serves it.
TEST_F(ConvertProgram, RunningJobsGoOnWhileTheNextFileIsProbed)
{
    MakeToneSource(Dir.File("a.wav"), 2, "stereo", 44100, 0.5);
    MakeToneSource(Dir.File("b.wav"), 2, "stereo", 44100, 0.5);
    const std::string result = Dir.File("a_HP.flac");
    const std::string marker = Dir.File("finished-during-probe");
    // The probe is ffmpeg with only an input: its arguments end with the input's name.
    const std::string waitForResult =
        "i=0; while [ ! -e '" + result + "' ] && [ $i -lt 150 ]; do sleep 0.1; i=$((i+1)); done";
    const std::string noteIt = "[ -e '" + result + "' ] && touch '" + marker + "'";
    const std::string converter =
        ScriptedConverter(Dir, "case \"$*\" in *pcm_f32le*|*-c:a*) ;;\n*/b.wav) " + waitForResult + "; " +
                                   noteIt + ";;\nesac\nexec \"$REAL\" \"$@\"");
    const TRunResult r =
        RunTool(converter, {"--described-road", "-m", "2", Dir.File("a.wav"), Dir.File("b.wav")});
    EXPECT_EQ(r.ExitCode, 0) << Joined(r);
    EXPECT_TRUE(FileExists(marker)) << "a.wav's job stood still while b.wav was probed\n" << Joined(r);
    EXPECT_TRUE(FileExists(result));
    EXPECT_TRUE(FileExists(Dir.File("b_HP.flac"))) << Joined(r);
}

// Two converters writing one name: the one whose result was replaced by the other does not report
// it as its own.
TEST_F(ConvertProgram, AResultReplacedByAnotherWriterIsNotReportedAsMade)
{
    MakeToneSource(Dir.File("a.wav"), 2, "stereo", 44100, 0.5);
    MakeToneSource(Dir.File("long.wav"), 2, "stereo", 44100, 0.5);
    MakeToneSource(Dir.File("b.wav"), 2, "stereo", 44100, 1.0);
    std::filesystem::create_directories(Dir.File("out"));
    const std::string shared = Dir.File("out/a_HP.wav");
    // The first converter makes out/a_HP.wav, then stays busy with long.wav until interrupted.
    const std::string converter = ScriptedConverter(
        Dir, "case \"$*\" in *long.wav*pcm_f32le*) exec sleep 600;; esac\nexec \"$REAL\" \"$@\"");
    int status = -1;
    std::string second;
    const auto [output, took] = InterruptWhen(
        converter, {"-m", "1", "-o", Dir.File("out/x.wav"), Dir.File("a.wav"), Dir.File("long.wav")},
        [&]
        {
            if (!FileExists(shared))
                return false;
            // Meanwhile a second converter writes the same name.
            const TRunResult r = RunTool(Converter(), {"-o", shared, Dir.File("b.wav")});
            second = Joined(r);
            return true;
        },
        status);
    EXPECT_NE(second.find(Dir.File("b.wav") + " -> " + shared), std::string::npos) << second;
    EXPECT_NE(output.find("a.wav: failed: its result " + shared + " was replaced by another writer"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find(" -> " + shared), std::string::npos) << output;
}

} // namespace
} // namespace sonvexa
