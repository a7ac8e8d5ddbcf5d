// The film copies of a program with windows: a film's conversion writes its track to a hidden WAV
// beside the copy; when that conversion has made it, a thread of its own adds the track to the
// film (AddTrackToFilm) and the WAV goes when the copy has ended, made or not.
//
// Threads: every member is for the host's main thread; the copies run on threads of their own,
// which touch nothing but their own task. Nothing throws but Reserve's allocation failures. The
// log handles given to Start are held until the copy is collected.
#pragma once

#include "commands/LogTarget.h"
#include "convert/AddToFilm.h"
#include "convert/JobHost.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace sonvexa
{

// Main thread. Runs AddTrackToFilm(request) on a thread of its own, held in `thread`; `result` is
// filled and `done` set when it has ended, or at once (the reason as the result's error) when no
// thread can be started. request, result and done must outlive the thread.
void StartFilmCopyThread(const TFilmRequest& request, std::thread& thread, TFilmResult& result,
                         std::atomic<bool>& done);

class TFilmCopies
{
public:
    TFilmCopies() = default;
    TFilmCopies(const TFilmCopies&) = delete;
    TFilmCopies& operator=(const TFilmCopies&) = delete;
    // Stops the copies still running and waits for them; their part files and WAVs go.
    ~TFilmCopies();

    // Reserves the hidden WAV that the conversion for `request` writes (beside request.Output) and
    // keeps the request for it. The WAV's name, or "" with `error` when none can be made.
    std::string Reserve(TFilmRequest request, std::string& error);

    // Gives up a reservation whose conversion was never started: its WAV goes.
    void Drop(const std::string& wav);
    // True when `outcome` is the end of a conversion made for a film copy.
    bool IsFilmConversion(const TJobOutcome& outcome) const;
    // A film's conversion has ended: when its WAV was made, the copy starts on its own thread with
    // its progress in `log` (Break there stops it) and true is returned; otherwise its WAV goes.
    bool Start(const TJobOutcome& outcome, const TLogHandle& log);

    struct TEnded
    {
        TFilmRequest Request; // the source and the copy's final name
        TFilmResult Result;
        TLogHandle Log;
    };
    // The copies that have ended since the last call; their WAVs are gone.
    std::vector<TEnded> Collect();
    // Copies running (started and not yet collected).
    int Running() const;

private:
    struct TTask
    {
        std::string Wav;
        TFilmRequest Request;
        TLogHandle Log;
        bool Started = false;
        std::atomic<bool> Done{false};
        TFilmResult Result;
        std::thread Thread;
    };
    std::vector<std::unique_ptr<TTask>> Tasks;
    std::atomic<bool> Stopping{false};
};

// The last figure of ffmpeg's "time=" in a status line ("time=00:01:02.50 " -> "00:01:02"), ""
// when the line has none. Pure.
std::string FilmCopyProgress(const std::string& line);

} // namespace sonvexa
