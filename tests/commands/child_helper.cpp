// A tiny child program for the runner and probe tests: it runs the commands on its command line in
// order, so a test can make it print exact bytes, flood, stay silent, close its output, ignore
// SIGTERM or report what it inherited.
//
//   args A B ...      print every following argument as "[A]" on its own line, then stop
//   print TEXT        write TEXT to stdout; \n \r \t \\ and \xHH are decoded
//   err TEXT          the same to stderr
//   flood N           write N numbered lines as fast as possible
//   ticker MS         write a numbered "progress" line every MS ms, forever
//   sleep MS          stay silent for MS ms
//   close-output      close stdout and stderr (keep running)
//   ignore-term       ignore SIGTERM
//   list-fds          print "fds:" and every open descriptor number
//   priority          print "nice N"
//   exit CODE         end with that exit code
//
// Started under the name "ffmpeg" it stands in for ffmpeg: it writes its arguments, one per line,
// to the file named by SONVEXA_FAKE_ARGS and prints the file named by SONVEXA_FAKE_REPORT. With
// SONVEXA_FAKE_SLOW_MS it is a slow ffmpeg: it stays silent that long before the report, and a file
// named by SONVEXA_FAKE_ALIVE exists from its start to its end, so a test can tell what happened
// while it ran.
// With SONVEXA_FAKE_REAL (the real ffmpeg) it is a wrapper instead: the run of the stage named by
// SONVEXA_FAKE_STAGE (decode, expand, sofalize, encode; told apart by their arguments) fails as
// SONVEXA_FAKE_FAULT says, every other run is the real ffmpeg's:
//   exit1       print a line and end with status 1, writing nothing
//   killed      write an unfinished header and some samples to the output, then die by SIGKILL
//   unfinished  the same, but end with status 0
//   hang        print a progress line every 100 ms and never end
// The unfinished header is the one ffmpeg writes first: RIFF and data sizes 0xFFFFFFFF and a
// "fact" count of 0 (for an encoded output, a flac marker and nothing after it).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace
{

void WriteAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size())
    {
        const ssize_t got = write(fd, text.data() + done, text.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        done += static_cast<std::size_t>(got);
    }
}

std::string Decode(const char* text)
{
    std::string out;
    for (const char* c = text; *c != '\0'; ++c)
    {
        if (*c != '\\' || c[1] == '\0')
        {
            out += *c;
            continue;
        }
        ++c;
        switch (*c)
        {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'x':
            if (c[1] != '\0' && c[2] != '\0')
            {
                const char hex[3] = {c[1], c[2], '\0'};
                out += static_cast<char>(std::strtol(hex, nullptr, 16));
                c += 2;
            }
            break;
        default:
            out += *c;
            break;
        }
    }
    return out;
}

void SleepMs(long ms)
{
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR)
    {
    }
}

std::string ReadFile(const char* path)
{
    std::string text;
    if (FILE* file = std::fopen(path, "rb"))
    {
        char chunk[4096];
        std::size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            text.append(chunk, got);
        std::fclose(file);
    }
    return text;
}

std::string StageOf(int argc, char** argv)
{
    bool encode = false, pcm = false;
    for (int i = 1; i + 1 < argc; ++i)
    {
        const std::string arg = argv[i], next = argv[i + 1];
        // The streamed road puts the pan or sofalizer filter at the end of a decoding chain.
        if (arg == "-af" && next.find("pan=") != std::string::npos)
            return "expand";
        if (arg == "-af" && next.find("sofalizer=") != std::string::npos)
            return "sofalize";
        if (arg == "-c:a")
            encode = true;
        if (arg == "-acodec" && next == "pcm_f32le")
            pcm = true;
    }
    return encode ? "encode" : pcm ? "decode" : "";
}

void Put32(std::string& b, unsigned v)
{
    for (int k = 0; k < 4; ++k)
        b += static_cast<char>((v >> (8 * k)) & 0xff);
}

std::string UnfinishedFloatWav()
{
    std::string b = "RIFF";
    Put32(b, 0xFFFFFFFFu);
    b += "WAVEfmt ";
    Put32(b, 16);
    b += std::string("\x03\x00\x02\x00", 4); // IEEE float, 2 channels
    Put32(b, 44100);
    Put32(b, 44100 * 8);
    b += std::string("\x08\x00\x20\x00", 4); // block align 8, 32 bits
    b += "fact";
    Put32(b, 4);
    Put32(b, 0);
    b += "data";
    Put32(b, 0xFFFFFFFFu);
    b += std::string(8 * 4410, '\0'); // a tenth of a second of silence
    return b;
}

int FaultyStage(const std::string& stage, const std::string& fault, int argc, char** argv)
{
    if (fault == "hang")
        for (long n = 1;; ++n)
        {
            WriteAll(STDERR_FILENO,
                     "size=" + std::to_string(n) + "kB time=00:00:0" + std::to_string(n % 10) + "\n");
            SleepMs(100);
        }
    if (fault == "exit1")
    {
        WriteAll(STDERR_FILENO, "stand-in: " + stage + " fails on purpose\n");
        return 1;
    }
    const std::string output = argv[argc - 1];
    const std::string bytes = stage == "encode" ? std::string("fLaC") : UnfinishedFloatWav();
    if (output == "pipe:1")
        WriteAll(STDOUT_FILENO, bytes);
    else if (FILE* file = std::fopen(output.c_str(), "wb"))
    {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    WriteAll(STDERR_FILENO, "stand-in: " + stage + " stops half-way\n");
    if (fault == "killed")
        raise(SIGKILL);
    return 0;
}

int FakeFFmpeg(int argc, char** argv)
{
    if (const char* real = std::getenv("SONVEXA_FAKE_REAL"))
    {
        const char* stage = std::getenv("SONVEXA_FAKE_STAGE");
        const char* fault = std::getenv("SONVEXA_FAKE_FAULT");
        if (stage != nullptr && fault != nullptr && StageOf(argc, argv) == stage)
            return FaultyStage(stage, fault, argc, argv);
        argv[0] = const_cast<char*>(real);
        execv(real, argv);
        return 127;
    }
    if (const char* argsFile = std::getenv("SONVEXA_FAKE_ARGS"))
    {
        std::string args;
        for (int i = 1; i < argc; ++i)
            args += std::string(argv[i]) + "\n";
        if (FILE* file = std::fopen(argsFile, "wb"))
        {
            std::fwrite(args.data(), 1, args.size(), file);
            std::fclose(file);
        }
    }
    const char* alive = std::getenv("SONVEXA_FAKE_ALIVE");
    if (alive != nullptr)
        if (FILE* file = std::fopen(alive, "wb"))
            std::fclose(file);
    if (const char* slow = std::getenv("SONVEXA_FAKE_SLOW_MS"))
        SleepMs(std::atol(slow));
    if (const char* report = std::getenv("SONVEXA_FAKE_REPORT"))
        WriteAll(STDERR_FILENO, ReadFile(report));
    if (alive != nullptr)
        unlink(alive);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    const char* slash = std::strrchr(argv[0], '/');
    if (std::strcmp(slash ? slash + 1 : argv[0], "ffmpeg") == 0)
        return FakeFFmpeg(argc, argv);

    for (int i = 1; i < argc; ++i)
    {
        const std::string command = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (command == "args")
        {
            for (int k = i + 1; k < argc; ++k)
                WriteAll(STDOUT_FILENO, std::string("[") + argv[k] + "]\n");
            return 0;
        }
        else if (command == "print" || command == "err")
        {
            WriteAll(command == "print" ? STDOUT_FILENO : STDERR_FILENO, Decode(value));
            ++i;
        }
        else if (command == "flood")
        {
            const long count = std::atol(value);
            std::string block;
            for (long n = 1; n <= count; ++n)
            {
                block += "line " + std::to_string(n) + "\n";
                if (block.size() > 60000)
                {
                    WriteAll(STDOUT_FILENO, block);
                    block.clear();
                }
            }
            WriteAll(STDOUT_FILENO, block);
            ++i;
        }
        else if (command == "ticker")
        {
            const long ms = std::atol(value);
            for (long n = 1;; ++n)
            {
                WriteAll(STDOUT_FILENO, "progress " + std::to_string(n) + "\n");
                SleepMs(ms);
            }
        }
        else if (command == "sleep")
        {
            SleepMs(std::atol(value));
            ++i;
        }
        else if (command == "close-output")
        {
            close(STDOUT_FILENO);
            close(STDERR_FILENO);
        }
        else if (command == "ignore-term")
            std::signal(SIGTERM, SIG_IGN);
        else if (command == "list-fds")
        {
            std::string text = "fds:";
            if (DIR* dir = opendir("/proc/self/fd"))
            {
                const int own = dirfd(dir);
                while (const dirent* entry = readdir(dir))
                    if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own)
                        text += std::string(" ") + entry->d_name;
                closedir(dir);
            }
            WriteAll(STDOUT_FILENO, text + "\n");
        }
        else if (command == "priority")
        {
            errno = 0;
            WriteAll(STDOUT_FILENO, "nice " + std::to_string(getpriority(PRIO_PROCESS, 0)) + "\n");
        }
        else if (command == "exit")
            return std::atoi(value);
        else
        {
            WriteAll(STDERR_FILENO, "child_helper: unknown command " + command + "\n");
            return 2;
        }
    }
    return 0;
}
