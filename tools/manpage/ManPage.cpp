// tonwick_manpage: writes the manual page tonwick.1 from its template at
// build time, with the options and the exit statuses taken from the
// program's own tables (app/CommandLine.h), so that the page lists exactly
// what --help lists, and the streams' fields from theirs (app/StreamFields.h).
//
//   tonwick_manpage TEMPLATE OUTPUT VERSION
//
// The template's @VERSION@, @DESCRIPTION@, @OPTIONS@, @EXIT_STATUS@,
// @STREAM_FIELDS@ and @TEMPERAMENTS@ are replaced; the temperaments' cents come from the
// program's own tables (meter/Tuning.h).
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "app/CommandLine.h"
#include "app/StreamFields.h"
#include "meter/Tuning.h"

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
    for (std::size_t at = out.find("\u00d7"); at != std::string::npos; at = out.find("\u00d7", at))
        out.replace(at, std::string_view("\u00d7").size(), "\\(mu");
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

// The streams' fields: each group's condition as a paragraph, then ".TP",
// each field's name in italics and what it holds.
std::string StreamFieldsRoff() {
    std::string roff;
    for (const tonwick::TStreamFieldGroup& group : tonwick::StreamFieldGroups) {
        if (!group.when.empty()) roff += ".PP\n" + Roff(std::string(group.when)) + "\n";
        for (const tonwick::TStreamField& field : group.fields)
            roff += ".TP\n.I " + Roff(std::string(field.name)) + "\n" + Roff(std::string(field.meaning)) + "\n";
    }
    if (!roff.empty()) roff.pop_back();
    return roff;
}

// What each temperament is; its cents follow from its table.
std::string TemperamentText(std::string_view name) {
    if (name == "equal") return "Equal temperament: every semitone 100 cents.";
    if (name == "just")
        return "Five\\-limit just intonation on the key: 1/1, 16/15, 9/8, 6/5, 5/4, 4/3, 45/32, 3/2, 8/5, 5/3, "
               "16/9, 15/8.";
    if (name == "just-9/5") return "As just, but the minor seventh 9/5 (a minor third above 3/2) instead of 16/9.";
    if (name == "pythagorean") return "Eleven pure fifths 3/2 from Eb to G#; the wolf G#\\-Eb.";
    if (name == "meantone")
        return "Quarter\\-comma meantone: eleven fifths a quarter of the syntonic comma narrow, eight pure major "
               "thirds 5/4.";
    if (name == "werckmeister3")
        return "Werckmeister III: C\\-G, G\\-D, D\\-A and B\\-F# a quarter of the Pythagorean comma "
               "narrow, the other fifths pure.";
    if (name == "kirnberger3")
        return "Kirnberger III: C\\-G\\-D\\-A\\-E a quarter of the syntonic comma narrow (C\\-E pure), "
               "F#\\-C# by the schisma, the others pure.";
    if (name == "vallotti")
        return "Vallotti: F\\-C\\-G\\-D\\-A\\-E\\-B a sixth of the Pythagorean comma narrow, the others pure.";
    if (name == "young")
        return "Young's second: C\\-G\\-D\\-A\\-E\\-B\\-F# a sixth of the Pythagorean comma narrow, the "
               "others pure.";
    return "";
}

// ".TP", each temperament's name in bold, what it is and its twelve degrees
// in cents above the key C (laid on another key, the same intervals).
std::string TemperamentsRoff() {
    std::string roff;
    for (const std::string_view name : meter::TemperamentNames()) {
        const meter::TTuning tuning = *meter::Temperament(name);
        roff += ".TP\n.B " + Roff(std::string(name)) + "\n" + TemperamentText(name) + "\n.br\n";
        for (std::size_t degree = 0; degree < tuning.degreeCents.size(); ++degree) {
            char cents[32];
            std::snprintf(cents, sizeof cents, "%.3f", tuning.degreeCents[degree]);
            roff += (degree == 0 ? "" : ", ") + Roff(meter::PitchClassName(static_cast<int>(degree))) + " " + cents;
        }
        roff += "\n";
    }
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
    Replace(text, "@STREAM_FIELDS@", StreamFieldsRoff());
    Replace(text, "@TEMPERAMENTS@", TemperamentsRoff());
    std::ofstream out(argv[2]);
    out << text;
    if (!out.flush()) {
        std::fprintf(stderr, "tonwick_manpage: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
