// A stand-in for ffmpeg and ffprobe whose behaviour a test scripts, for the
// failures, slow passes, hangs and cancel timings a real tool cannot be made
// to show on demand.
//
// Installed under the tool's name (a link named "ffmpeg" or "ffprobe" to this
// program), it reads the script "<name>.script" from the folder it was
// started from (argv[0]'s folder), else the file named by the environment
// variable FAKE_TOOL_SCRIPT. Without a script it writes a message to
// standard error and exits with code 97.
//
// A script is a list of commands, one a line, run in order. Blank lines and
// lines starting with '#' are skipped. A line may start with a condition:
//   [ARG]    the command runs only when ARG is one of the arguments
//   [!ARG]   the command runs only when ARG is none of the arguments
// Commands:
//   stdout TEXT        write TEXT and a line feed to standard output
//   stderr TEXT        write TEXT and a line feed to standard error
//   stdout-raw TEXT    write TEXT alone (no line feed)
//   stderr-raw TEXT    the same on standard error
//   sleep MS           wait MS milliseconds
//   hang               wait for ever, writing nothing (only a kill ends it)
//   wait-file PATH     wait until PATH exists (checked every 10 ms)
//   wait-input-file SUFFIX  wait until the input (as for copy-input) with
//                      SUFFIX appended exists, so that a test can let runs
//                      of different inputs go one at a time
//   pid-file PATH      write this process's id to PATH
//   args-file PATH     append every argument, one a line, then a line "--"
//   encoders NAME...   write an encoder listing in ffmpeg's layout naming
//                      these encoders (" V....D NAME  description" lines)
//   write-output N     write N bytes ('x') to the output: the last argument,
//                      a leading "file:" removed
//   copy-input         copy the input (the argument after the first "-i", a
//                      leading "file:" removed) to the output, byte for byte
//   copy-file PATH     copy the file PATH to the output, byte for byte (a
//                      real video of the length the program will check)
//   exit CODE          end with exit code CODE
// The end of the script ends the program with exit code 0.
// TEXT, PATH and NAME take the escapes \n \r \t \\ and \xHH, so a test can
// write carriage returns, several lines at once or invalid UTF-8.
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    if (c == 'n') {
      out += '\n';
    } else if (c == 'r') {
      out += '\r';
    } else if (c == 't') {
      out += '\t';
    } else if (c == 'x' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::exit(96);
    done += static_cast<std::size_t>(n);
  }
}

bool has_arg(const std::vector<std::string>& args, const std::string& wanted) {
  for (const auto& arg : args) {
    if (arg == wanted) return true;
  }
  return false;
}

std::string strip_file_prefix(std::string path) {
  if (path.rfind("file:", 0) == 0) path.erase(0, 5);
  return path;
}

std::string input_path(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "-i") return strip_file_prefix(args[i + 1]);
  }
  return {};
}

std::string output_path(const std::vector<std::string>& args) {
  return args.empty() ? std::string() : strip_file_prefix(args.back());
}

std::string read_script(const std::string& argv0) {
  const auto slash = argv0.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : argv0.substr(0, slash);
  const std::string name = slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
  std::ifstream in(dir + "/" + name + ".script", std::ios::binary);
  if (!in) {
    const char* fallback = std::getenv("FAKE_TOOL_SCRIPT");
    if (fallback == nullptr) return {};
    in.open(fallback, std::ios::binary);
    if (!in) return {};
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str().empty() ? std::string("\n") : text.str();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::string script = read_script(argv[0]);
  if (script.empty()) {
    write_all(2, std::string("fake tool: no script for ") + argv[0] + "\n");
    return 97;
  }
  std::istringstream lines(script);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      const auto close = line.find(']');
      if (close == std::string::npos) return 95;
      std::string condition = line.substr(1, close - 1);
      const bool negated = !condition.empty() && condition[0] == '!';
      if (negated) condition.erase(0, 1);
      line.erase(0, close + 1);
      while (!line.empty() && line[0] == ' ') line.erase(0, 1);
      if (has_arg(args, unescape(condition)) == negated) continue;
    }
    const auto space = line.find(' ');
    const std::string command = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : unescape(line.substr(space + 1));
    if (command == "stdout") {
      write_all(1, rest + "\n");
    } else if (command == "stderr") {
      write_all(2, rest + "\n");
    } else if (command == "stdout-raw") {
      write_all(1, rest);
    } else if (command == "stderr-raw") {
      write_all(2, rest);
    } else if (command == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(rest)));
    } else if (command == "hang") {
      for (;;) ::pause();
    } else if (command == "wait-file") {
      while (::access(rest.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else if (command == "wait-input-file") {
      const std::string mark = input_path(args) + rest;
      while (::access(mark.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else if (command == "pid-file") {
      std::ofstream(rest) << ::getpid() << "\n";
    } else if (command == "args-file") {
      std::ofstream out(rest, std::ios::app | std::ios::binary);
      for (const auto& arg : args) out << arg << "\n";
      out << "--\n";
    } else if (command == "encoders") {
      std::string listing = "Encoders:\n V..... = Video\n A..... = Audio\n ------\n";
      std::istringstream names(rest);
      for (std::string name; names >> name;) listing += " V....D " + name + "              fake encoder " + name + "\n";
      write_all(1, listing);
    } else if (command == "write-output") {
      std::ofstream out(output_path(args), std::ios::binary | std::ios::trunc);
      out << std::string(rest.empty() ? 1024 : std::stoul(rest), 'x');
      if (!out) return 94;
    } else if (command == "copy-input") {
      std::ifstream in(input_path(args), std::ios::binary);
      std::ofstream out(output_path(args), std::ios::binary | std::ios::trunc);
      out << in.rdbuf();
      if (!in || !out) return 94;
    } else if (command == "copy-file") {
      std::ifstream in(rest, std::ios::binary);
      std::ofstream out(output_path(args), std::ios::binary | std::ios::trunc);
      out << in.rdbuf();
      if (!in || !out) return 94;
    } else if (command == "exit") {
      return std::stoi(rest);
    } else {
      write_all(2, "fake tool: unknown command " + command + "\n");
      return 95;
    }
  }
  return 0;
}
