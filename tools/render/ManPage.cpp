// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the manual page of morvane-render (roff with the man macros),
// converted from the --help text, so that both say the same thing.
// The layout rules of that text are described in HelpText.h.
//
// Usage: morvane_render_manpage <output file>

#include "HelpText.h"

#include <cctype>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Text for roff: backslashes and minus signs escaped, no line read as a request.
std::string escape (const std::string& text)
{
    std::string out;
    for (const char c : text)
    {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    if (! out.empty() && (out[0] == '.' || out[0] == '\''))
        out.insert (0, "\\&");
    return out;
}

std::string upper (std::string text)
{
    for (auto& c : text)
        c = (char) std::toupper ((unsigned char) c);
    return text;
}

size_t indentOf (const std::string& line) { return line.find_first_not_of (' '); }

bool endsWith (const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare (text.size() - tail.size(), tail.size(), tail) == 0;
}

bool isHeading (const std::string& line) { return indentOf (line) == 0 && endsWith (line, ":"); }

// True when no line of the section that starts after `heading` goes on below an entry.
bool hasOneLineEntries (const std::vector<std::string>& lines, size_t heading)
{
    for (auto i = heading + 1; i < lines.size() && ! isHeading (lines[i]); ++i)
        if (const auto indent = indentOf (lines[i]); indent != std::string::npos && indent > 2)
            return false;
    return true;
}

struct Writer
{
    std::string out;
    bool inParagraph = false;
    bool inEntry = false;
    bool termOnSeparateLines = false;
    bool compact = false;

    void line (const std::string& text) { out += text + "\n"; }

    void endBlock()
    {
        if (inEntry && termOnSeparateLines)
            line (".RE");
        inParagraph = inEntry = termOnSeparateLines = false;
    }

    // A section whose entries are all one line long (a table) is set
    // without space between the entries.
    void heading (const std::string& title, bool compactEntries)
    {
        endBlock();
        if (compact)
            line (".PD");
        line (".SH " + upper (title == "Usage" ? std::string ("Synopsis") : title));
        compact = compactEntries;
        if (compact)
            line (".PD 0");
    }

    void text (const std::string& words)
    {
        if (! inParagraph)
        {
            endBlock();
            line (".PP");
            inParagraph = true;
        }
        line (escape (words));
    }

    // An entry's term on one line, or on several when its lines end in '\'.
    void entry (const std::vector<std::string>& termLines, const std::string& firstDescription)
    {
        endBlock();
        if (termLines.size() == 1)
            line (".TP\n\\fB" + escape (termLines[0]) + "\\fR");
        else
        {
            line (".PP\n.nf");
            for (const auto& t : termLines)
                line ("\\fB" + escape (t) + "\\fR");
            line (".fi\n.RS");
            termOnSeparateLines = true;
        }
        inEntry = true;
        if (! firstDescription.empty())
            line (escape (firstDescription));
    }

    void description (const std::string& words) { line (escape (words)); }
};
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <output file>\n", argv[0]);
        return 2;
    }

    std::vector<std::string> lines;
    {
        std::istringstream in (morvane::render::helpText());
        for (std::string l; std::getline (in, l);)
            lines.push_back (l);
    }

    const std::string program = "morvane-render";
    const std::string prefix = program + ": ";
    if (lines.empty() || lines[0].rfind (prefix, 0) != 0)
    {
        std::fprintf (stderr, "the help text must start with \"%s\"\n", prefix.c_str());
        return 1;
    }
    auto summary = lines[0].substr (prefix.size());
    if (endsWith (summary, "."))
        summary.pop_back();

    // The title line carries the version text's first line; the licence lines
    // come with the help text's last section.
    std::string version = morvane::render::versionText();
    version = version.substr (0, version.find ('\n'));

    Writer w;
    w.line (".TH " + upper (program) + " 1 \"\" \"" + version + "\" \"User Commands\"");
    w.line (".\\\" Generated from the text of " + program + " --help; edit that text, not this file.");
    w.line (".nh\n.ad l");
    w.line (".SH NAME\n" + escape (program) + " \\- " + escape (summary));

    for (size_t i = 1; i < lines.size(); ++i)
    {
        const auto& l = lines[i];
        const auto indent = indentOf (l);
        if (indent == std::string::npos)
        {
            w.endBlock();
            continue;
        }
        if (indent == 0)
        {
            if (isHeading (l))
                w.heading (l.substr (0, l.size() - 1), hasOneLineEntries (lines, i));
            else
                w.text (l);
            continue;
        }
        const auto body = l.substr (indent);
        if (indent == 2)
        {
            std::vector<std::string> term;
            std::string description;
            const auto gap = body.find ("  ");
            term.push_back (body.substr (0, gap));
            if (gap != std::string::npos)
                description = body.substr (body.find_first_not_of (' ', gap));
            // A term that goes on over several lines ends each but the last with '\'.
            while (endsWith (term.back(), "\\") && i + 1 < lines.size())
                term.push_back (lines[++i]);
            w.entry (term, description);
            continue;
        }
        if (! w.inEntry)
        {
            std::fprintf (stderr, "line %zu is indented but follows no entry: %s\n", i + 1, l.c_str());
            return 1;
        }
        w.description (body);
    }
    w.endBlock();
    if (w.compact)
        w.line (".PD");

    std::FILE* file = std::fopen (argv[1], "w");
    const bool written = file != nullptr && std::fputs (w.out.c_str(), file) >= 0;
    if (file == nullptr || std::fclose (file) != 0 || ! written)
    {
        std::fprintf (stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
