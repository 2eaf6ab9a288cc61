// A stand-in for pfctl's table commands: "[-a anchor] -t table -T op -f file".
// It keeps each table as a sorted file of addresses in the directory named by
// VESK_FAKE_PFCTL_DIR and records every call as call-<n>.args (one argument
// per line) and call-<n>.input (the input file's content as it was read).
// Control files in that directory change its behaviour:
//   fail          exit 1 without changing anything
//   fail-<op>     exit 1 for that operation only
//   hang          never finish (until killed)
//   apply-then-hang   change the table, then never finish (until killed)
//   delay-ms      wait that many milliseconds before changing the table
// Each call also leaves call-<n>.pid, the process id of the run.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& path, bool* ok) {
    std::ifstream in(path, std::ios::binary);
    *ok = static_cast<bool>(in);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> linesOf(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.insert(line);
    }
    return lines;
}

void writeFile(const fs::path& path, const std::string& content) {
    fs::path staging = path;
    staging += ".new";
    {
        std::ofstream out(staging, std::ios::binary | std::ios::trunc);
        out << content;
    }
    fs::rename(staging, path);
}

}  // namespace

int main(int argc, char** argv) {
    const char* dirText = std::getenv("VESK_FAKE_PFCTL_DIR");
    if (dirText == nullptr) {
        std::fprintf(stderr, "fake pfctl: VESK_FAKE_PFCTL_DIR not set\n");
        return 2;
    }
    const fs::path dir(dirText);
    std::vector<std::string> args(argv + 1, argv + argc);

    int callNumber = 1;
    while (fs::exists(dir / ("call-" + std::to_string(callNumber) + ".args"))) ++callNumber;
    const std::string stem = "call-" + std::to_string(callNumber);

    std::string anchor = "root", table, operation, file;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "-a") anchor = args[i + 1];
        else if (args[i] == "-t") table = args[i + 1];
        else if (args[i] == "-T") operation = args[i + 1];
        else if (args[i] == "-f") file = args[i + 1];
    }
    bool readable = false;
    const std::string input = file.empty() ? std::string() : readFile(file, &readable);
    writeFile(dir / (stem + ".input"), readable ? input : std::string("<unreadable>"));
    std::string argsText;
    for (const std::string& arg : args) argsText += arg + "\n";
    writeFile(dir / (stem + ".pid"), std::to_string(getpid()));
    writeFile(dir / (stem + ".args"), argsText);

    if (fs::exists(dir / "hang")) {
        for (;;) pause();
    }
    if (fs::exists(dir / "fail") || fs::exists(dir / ("fail-" + operation))) return 1;
    bool delayed = false;
    const std::string delay = readFile(dir / "delay-ms", &delayed);
    if (delayed && !delay.empty()) usleep(static_cast<useconds_t>(std::stol(delay) * 1000));
    if (table.empty() || file.empty() || !readable) return 1;

    std::string anchorKey = anchor;
    for (char& c : anchorKey) {
        if (c == '/') c = '_';
    }
    const fs::path tablePath = dir / ("table-" + anchorKey + "-" + table);
    bool exists = false;
    std::set<std::string> current = linesOf(readFile(tablePath, &exists));
    const std::set<std::string> given = linesOf(input);
    if (operation == "add") {
        current.insert(given.begin(), given.end());
    } else if (operation == "delete") {
        for (const std::string& address : given) current.erase(address);
    } else if (operation == "replace") {
        current = given;
    } else {
        return 1;
    }
    std::string out;
    for (const std::string& address : current) out += address + "\n";
    writeFile(tablePath, out);
    if (fs::exists(dir / "apply-then-hang")) {
        for (;;) pause();
    }
    return 0;
}
