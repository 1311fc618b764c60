// A scripted stand-in for the encoder, for tests that need output the real encoder cannot be
// made to print. The script is the file named by FAKE_ENCODER_SCRIPT, one command a line:
//   out TEXT     write TEXT to standard output (\r, \n, \\ and \t are decoded), unbuffered
//   err TEXT     the same on standard error
//   sleep MS     wait MS milliseconds
//   output       create the file given after "-o" and write a few bytes into it
//   args FILE    write the arguments received to FILE, one per line
//   pid FILE     write the process id to FILE
//   child FILE   start a child in this process group that writes its id to FILE and waits
//   fds FILE     write the open descriptors, blank-separated, to FILE
//   wait         wait until ended by a signal
//   exit N       end with status N (the end of the script ends with 0)
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Decode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            char c = text[++i];
            out += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else {
            out += text[i];
        }
    }
    return out;
}

void WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Read whole first, so that the script file is not open while the commands run.
    const char* scriptPath = std::getenv("FAKE_ENCODER_SCRIPT");
    std::vector<std::string> script;
    {
        std::ifstream file(scriptPath ? scriptPath : "");
        for (std::string line; std::getline(file, line);)
            script.push_back(line);
    }
    for (const std::string& line : script) {
        size_t space = line.find(' ');
        std::string command = line.substr(0, space);
        std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (command == "out") {
            WriteAll(1, Decode(rest));
        } else if (command == "err") {
            WriteAll(2, Decode(rest));
        } else if (command == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(rest.c_str())));
        } else if (command == "output") {
            for (int i = 1; i + 1 < argc; ++i) {
                if (std::string(argv[i]) == "-o")
                    std::ofstream(argv[i + 1], std::ios::binary) << "partial";
            }
        } else if (command == "args") {
            std::ofstream file(rest, std::ios::binary);
            for (int i = 1; i < argc; ++i)
                file << argv[i] << '\n';
        } else if (command == "pid") {
            std::ofstream(rest) << getpid();
        } else if (command == "child") {
            if (fork() == 0) {
                std::ofstream(rest) << getpid();
                for (;;)
                    pause();
            }
        } else if (command == "fds") {
            std::string list;
            if (DIR* dir = opendir("/proc/self/fd")) {
                while (dirent* entry = readdir(dir)) {
                    if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != dirfd(dir))
                        list += std::string(list.empty() ? "" : " ") + entry->d_name;
                }
                closedir(dir);
            }
            std::ofstream(rest) << list;
        } else if (command == "wait") {
            for (;;)
                pause();
        } else if (command == "exit") {
            return std::atoi(rest.c_str());
        }
    }
    return 0;
}
