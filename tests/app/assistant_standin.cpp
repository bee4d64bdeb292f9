// A stand-in for Qt's help viewer "assistant", put first on PATH by the help tests. It records,
// in VNT_ASSISTANT_LOG_DIR/<its pid>.log, one line per event:
//   arg <argument>          each command-line argument, in order
//   env QT_SELECT=<value>   or "env QT_SELECT unset"
//   line <text>             each line it is sent on its standard input
//   eof                     its standard input closed (it then exits)
//   terminated              it got SIGTERM (it then exits)
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

int g_log = -1;

void Record(const std::string& line)
{
    const std::string text = line + '\n';
    if (::write(g_log, text.data(), text.size()) < 0)
        std::_Exit(3);
}

void OnTerminate(int)
{
    static const char text[] = "terminated\n";
    [[maybe_unused]] const ssize_t written = ::write(g_log, text, sizeof text - 1);
    ::_exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    const char* dir = std::getenv("VNT_ASSISTANT_LOG_DIR");
    if (!dir)
        return 2;
    const std::string path = std::string(dir) + '/' + std::to_string(::getpid()) + ".log";
    g_log = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (g_log < 0)
        return 2;

    struct sigaction action = {};
    action.sa_handler = OnTerminate;
    ::sigaction(SIGTERM, &action, nullptr);

    for (int i = 1; i < argc; ++i)
        Record(std::string("arg ") + argv[i]);
    const char* select = std::getenv("QT_SELECT");
    Record(select ? std::string("env QT_SELECT=") + select : std::string("env QT_SELECT unset"));

    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        pending.append(buffer, static_cast<size_t>(got));
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
            Record("line " + pending.substr(0, end));
    }
    Record("eof");
    return 0;
}
