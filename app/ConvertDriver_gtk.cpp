// The batch conversion driver of the main window (ConvertButtonClick). GUI thread.
#include "app/Mp3TagScherm_gtk.h"
#include "app/MultiFileWaitScreen_gtk.h"
#include "app/hoofdscherm.h"
#include "app/hoofdscherm_gtk.h"
#include "convert/ConvertThread.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "sources/mediaprobe.h"

#include <chrono>
#include <exception>
#include <thread>

namespace sonvexa
{

namespace
{

// The input dialog's filter, kept letter for letter.
const char* const AudioFilesFilter =
    "Audio "
    "files|*.dts;*.DTS;*.ac3;*.AC3;*.wav;*.WAV;*.flac;*.FLAC;*.ape;*.APE;*.mp3;*.MP3;*.opus;*.OPUS;*.wma;"
    "*.WMA;*.ogg;*.OGG;*.m4a;*.M4A;*.aac;*.AAC;*.wv;*.WV;*.dff;*.DFF;*.dsf;*.DSF;*.WEBM;*.webm;*.MP4;*.mp4;*."
    "MLP;"
    "*.mlp;*.MP2;*.mp2;*.ISO;*.iso;*.VOB;*.vob";

void CreateJob(int mode, TJobHost& host, const std::string& file, const std::string& outName,
               const THRTFClass& hrtf, bool force44100, bool deleteWav, const Mp3TagRecord& info,
               const std::string& quality)
{
    if (mode == ConvertModeSpeaker)
        TSpeakerConvertThread::Create(host, file, outName, hrtf, force44100, deleteWav, info, quality);
    else if (mode == ConvertModeSofa)
        TSofaConvertThread::Create(host, file, outName, hrtf, force44100, deleteWav, info, quality);
    else
        THPConvertThread::Create(host, file, outName, hrtf, force44100, deleteWav, info, quality);
}

// Puts the windows back when the driver is left by an exception: the progress window goes, the
// main window comes back, so the user is never left without a window.
class TDriverWindowsGuard
{
public:
    TDriverWindowsGuard(Gtk::Window& main, Gtk::Window& wait)
        : Main(main), Wait(wait), Count(std::uncaught_exceptions())
    {
    }
    ~TDriverWindowsGuard()
    {
        if (std::uncaught_exceptions() > Count)
        {
            Wait.hide();
            Main.show();
        }
    }

private:
    Gtk::Window& Main;
    Gtk::Window& Wait;
    int Count;
};

} // namespace

void TForm1::ConvertButtonClick(int ConvertMode)
{
    TMp3FlacTag& options = *Others.Mp3FlacTag;
    TWaitScreen& waitScreen = *Others.WaitScreen;
    const auto pause = [this] { std::this_thread::sleep_for(std::chrono::milliseconds(PollPauseMs)); };

    // 1. The inputs.
    OpenDialog2.InitialDir = HomeDirectory();
    OpenDialog2.Filter = AudioFilesFilter;
    OpenDialog2.FilterIndex = 1;
    if (!OpenDialog2.Execute() || OpenDialog2.Files.empty())
        return;
    const std::vector<std::string> files = OpenDialog2.Files;
    const bool several = files.size() > 1;

    // 2. The first file decides the options window; one file without audio ends here.
    Mp3TagRecord info;
    bool usable = ProbeMediaFile(files.front(), info, false, true, Pump);
    if (!usable && !several)
    {
        ShowMessage("No supported audio available");
        return;
    }

    // 3. The output name.
    const TSaveProposal proposal = ProposeOutputName(files, ConvertMode);
    if (SaveDialog2.InitialDir.empty())
        SaveDialog2.InitialDir = proposal.Directory;
    SaveDialog2.FileName = proposal.FileName;
    if (!SaveDialog2.Execute())
        return;

    TDriverWindowsGuard guard(*this, waitScreen);

    // 4. and 5.
    hide();
    const std::string outExt = ExtractFileExt(SaveDialog2.FileName);
    std::string outDir = ExtractFilePath(SaveDialog2.FileName);
    if (!outDir.empty())
        outDir.pop_back();
    if (!IsSupportedOutputExt(outExt))
    {
        ShowMessage("Unsupported output filename, filename with point?");
        show();
        return;
    }

    // 6.
    SaveDialog2.FileName = ApplyModeSuffix(ConvertMode, SaveDialog2.FileName);
    std::string outName = SaveDialog2.FileName;

    // 7. The options window.
    std::string quality;
    bool okPressed = false;
    if (OptionsWindowNeeded(static_cast<int>(files.size()), outExt, info.SampleRate))
    {
        options.Prepare(PrepareOptionsWindow(static_cast<int>(files.size()), outExt,
                                             {info.Artist, info.Title, info.Album, info.Year}));
        okPressed = options.ShowModal() == mrOk;
        quality = PresetWord(options.Compression.ItemIndex());
        if (SameTextAscii(outExt, ".opus"))
        {
            quality = ClampOpusBitrate(options.OpusEdit.Edit.get_text().raw());
            options.OpusEdit.Edit.set_text(quality);
        }
    }

    // 8. The progress window and the limit.
    int lastWritten = 0;
    if (several)
    {
        waitScreen.PrepareForBatch();
        waitScreen.Total.set_text(std::to_string(files.size()));
        waitScreen.FilesDone.set_text("0");
        waitScreen.show();
    }
    const int limit = JobLimit(MaxJobs, ConfiguredProcessors());
    const auto writeCounter = [&](int value)
    {
        if (value != lastWritten)
        {
            waitScreen.FilesDone.set_text(std::to_string(value));
            lastWritten = value;
        }
    };

    // 9. One job per usable file.
    TBatchOutputNames names;
    for (std::size_t i = 0; i < files.size(); ++i)
    {
        if (several && waitScreen.Stopped)
            break;
        if (several)
            while (RunningJobs >= limit)
            {
                writeCounter(static_cast<int>(i) - RunningJobs);
                Pump();
                pause();
            }
        Pump();
        if (!several && okPressed)
        {
            const TTagTexts tags = options.Tags();
            info.Title = tags.Title;
            info.Artist = tags.Artist;
            info.Album = tags.Album;
            info.Year = tags.Year;
        }
        if (several)
        {
            usable = ProbeMediaFile(files[i], info, false, true, Pump);
            outName = names.Reserve(BatchOutputName(files[i], outDir, outExt, ConvertMode));
        }
        info.Comment = CommentForMode(ConvertMode);
        if (several && waitScreen.Stopped)
            break;
        if (usable)
            CreateJob(ConvertMode, Host, files[i], outName, HRTF, options.CheckBox1.get_active(),
                      options.CheckBox2.get_active(), info, quality);
    }

    // 10. Wait for every running job, also those of earlier conversions.
    if (several)
    {
        waitScreen.Label3.set_text("Conversions still busy");
        while (RunningJobs > 0)
        {
            writeCounter(RunningJobs);
            Pump();
            pause();
        }
    }

    // 11.
    waitScreen.hide();
    show();
}

} // namespace sonvexa
