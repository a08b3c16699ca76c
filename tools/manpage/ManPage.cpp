// tonwick_manpage: writes the manual page tonwick.1 from its template at
// build time, with the options and the exit statuses taken from the
// program's own tables (app/CommandLine.h), so that the page lists exactly
// what --help lists.
//
//   tonwick_manpage TEMPLATE OUTPUT VERSION
//
// The template's @VERSION@, @DESCRIPTION@, @OPTIONS@ and @EXIT_STATUS@ are
// replaced.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "app/CommandLine.h"

namespace {

// Text set into roff: backslashes and hyphen-minus escaped, and a line that
// would start with a control character kept as text.
std::string Roff(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

// ".TP", the option in bold with its argument in italics, then its help.
std::string OptionsRoff() {
    std::string roff;
    for (const tonwick::THelpEntry& entry : tonwick::HelpEntries()) {
        const std::size_t blank = entry.Option.find(' ');
        roff += ".TP\n";
        if (blank == std::string::npos)
            roff += ".B " + Roff(entry.Option) + "\n";
        else
            roff +=
                ".BI " + Roff(entry.Option.substr(0, blank)) + " \" " + Roff(entry.Option.substr(blank + 1)) + "\"\n";
        roff += Roff(entry.Help) + "\n";
    }
    if (!roff.empty()) roff.pop_back();
    return roff;
}

// ".TP", each status in bold, then what it means and when it is given.
std::string ExitStatusRoff() {
    std::string roff;
    for (const tonwick::TExitStatusEntry& entry : tonwick::ExitStatusEntries())
        roff += ".TP\n.B " + std::to_string(entry.Status) + "\n" + Roff(entry.Meaning + ": " + entry.Cases) + "\n";
    if (!roff.empty()) roff.pop_back();
    return roff;
}

void Replace(std::string& text, const std::string& placeholder, const std::string& value) {
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: tonwick_manpage TEMPLATE OUTPUT VERSION\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "tonwick_manpage: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream page;
    page << in.rdbuf();
    std::string text = page.str();
    std::string description = tonwick::DescriptionText();
    // The NAME line: lower case, no full stop.
    if (!description.empty() && description.back() == '.') description.pop_back();
    if (!description.empty()) description[0] = static_cast<char>(std::tolower(description[0]));
    Replace(text, "@VERSION@", argv[3]);
    Replace(text, "@DESCRIPTION@", Roff(description));
    Replace(text, "@OPTIONS@", OptionsRoff());
    Replace(text, "@EXIT_STATUS@", ExitStatusRoff());
    std::ofstream out(argv[2]);
    out << text;
    if (!out.flush()) {
        std::fprintf(stderr, "tonwick_manpage: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
