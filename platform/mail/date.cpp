/*
 * Turns the text of a mail date such as "Tue, 14 Mar 2023 09:26:53 -0500" into seconds since 1970
 * in UTC. One Scanner walks the text from left to right; ParseDate asks it for each field in turn,
 * skipping white space and comments in between, and readZone takes the last field from the same
 * Scanner. The form of the whole text is settled before the ranges are checked, so a text that
 * fails both ways is reported as malformed.
 */
#include "platform/mail/message.hpp"

#include <array>
#include <optional>

#include "platform/base/ascii.hpp"
#include "platform/mail/header_block.hpp"
#include "platform/time/time.hpp"

namespace mail {

namespace {

using base::EqualsIgnoreCase;
using base::ToLower;

constexpr std::array<std::string_view, 7> dayNames = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
// The order gives the month numbers, index plus one: "mar" at 2 is month 3.
constexpr std::array<std::string_view, 12> monthNames = {"jan", "feb", "mar", "apr", "may", "jun",
                                                         "jul", "aug", "sep", "oct", "nov", "dec"};

struct NamedZone {
    std::string_view Name;
    // East of UTC, so zones to the west are negative: "est" is -300.
    int Minutes;
};
constexpr std::array<NamedZone, 10> namedZones = {{{"ut", 0},
                                                   {"gmt", 0},
                                                   {"est", -5 * 60},
                                                   {"edt", -4 * 60},
                                                   {"cst", -6 * 60},
                                                   {"cdt", -5 * 60},
                                                   {"mst", -7 * 60},
                                                   {"mdt", -6 * 60},
                                                   {"pst", -8 * 60},
                                                   {"pdt", -7 * 60}}};

// Compares whole words, so "March" does not match "mar"; a word not in the list gives -1.
int indexOf(std::string_view word, auto const& names) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (EqualsIgnoreCase(word, names[i])) return static_cast<int>(i);
    return -1;
}

// Walks a date text: tokens separated by folding white space and comments.
class Scanner {
public:
    // Keeps only a view: the text must outlive the Scanner and the views it hands out.
    explicit Scanner(std::string_view text) : s(text) {}

    // Skips white space (line breaks included) and comments, which nest and may hold
    // quoted pairs. Fails on a comment that is not closed.
    bool SkipCfws() {
        for (;;) {
            while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
            if (i >= s.size() || s[i] != '(') return true;
            // The loop counts the opening parenthesis itself: "(a (b) c)" goes 1, 2, 1, 0.
            int depth = 0;
            for (; i < s.size(); ++i) {
                if (s[i] == '\\') {
                    // Steps over the quoted character, so "\)" closes nothing. A backslash at the
                    // very end moves i past the size, so after a false result the Scanner must not
                    // be read further.
                    ++i;
                    continue;
                }
                if (s[i] == '(') ++depth;
                if (s[i] == ')' && --depth == 0) break;
            }
            if (i >= s.size()) return false;
            ++i;
        }
    }

    bool AtEnd() const { return i >= s.size(); }
    char Peek() const { return i < s.size() ? s[i] : '\0'; }
    // Checks no bound; call it only after Peek has shown a character.
    void Skip() { ++i; }

    bool Take(char c) {
        if (Peek() != c) return false;
        ++i;
        return true;
    }

    std::string_view Letters() {
        return run([](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
    }
    std::string_view Digits() { return run(base::IsDigit); }

private:
    // Takes the longest run, which may be empty, so callers judge the length: "+00000" yields five
    // digits and is refused.
    std::string_view run(auto pred) {
        const std::size_t b = i;
        while (i < s.size() && pred(s[i])) ++i;
        return s.substr(b, i - b);
    }

    std::string_view s;
    std::size_t i = 0;
};

// Expects digits only and does not check for overflow; callers pass nine at most.
std::int64_t number(std::string_view digits) {
    std::int64_t v = 0;
    for (char c : digits) v = v * 10 + (c - '0');
    return v;
}

// The zone offset in minutes east of UTC, or nothing when the zone is not readable.
std::optional<int> readZone(Scanner& sc) {
    const char sign = sc.Peek();
    if (sign == '+' || sign == '-') {
        sc.Skip();
        std::string_view d = sc.Digits();
        if (d.size() != 4) return std::nullopt;
        const int hh = static_cast<int>(number(d.substr(0, 2)));
        const int mm = static_cast<int>(number(d.substr(2, 2)));
        if (mm > 59) return std::nullopt;
        const int minutes = hh * 60 + mm;
        return sign == '-' ? -minutes : minutes;
    }
    std::string_view name = sc.Letters();
    // The table goes first, because the length rules below would turn "est" into UTC and refuse
    // "ut".
    for (const NamedZone& z : namedZones)
        if (EqualsIgnoreCase(name, z.Name)) return z.Minutes;
    // Military zones are one letter other than J; their offsets were published with the
    // wrong sign so often that they mean nothing better than UTC. Other alphabetic zones
    // of unknown meaning count as UTC as well.
    if (name.size() == 1 && ToLower(name[0]) != 'j') return 0;
    if (name.size() >= 3 && name.size() <= 5) return 0;
    return std::nullopt;
}

}  // namespace

base::Result<std::int64_t> ParseDate(std::string_view text) {
    auto malformed = [&] { return base::Fail("mail: malformed date " + detail::QuoteForError(text)); };
    auto outOfRange = [&] { return base::Fail("mail: date out of range " + detail::QuoteForError(text)); };

    Scanner sc(text);
    if (!sc.SkipCfws()) return malformed();

    // The day of the week is optional and, when present, only checked for being a name.
    std::string_view word = sc.Letters();
    if (!word.empty()) {
        if (indexOf(word, dayNames) < 0) return malformed();
        if (!sc.SkipCfws() || !sc.Take(',') || !sc.SkipCfws()) return malformed();
    }

    std::string_view dayDigits = sc.Digits();
    if (dayDigits.empty() || dayDigits.size() > 2 || !sc.SkipCfws()) return malformed();
    // An unknown name gives -1 from indexOf and so month 0.
    const int month = indexOf(sc.Letters(), monthNames) + 1;
    if (month == 0 || !sc.SkipCfws()) return malformed();

    std::string_view yearDigits = sc.Digits();
    if (yearDigits.size() < 2 || yearDigits.size() > 9 || !sc.SkipCfws()) return malformed();
    std::int64_t year = number(yearDigits);
    // The number of digits decides, not the value: 49 is 2049, 50 is 1950, 103 is 2003, but 0001
    // stays year 1.
    if (yearDigits.size() == 2) year += year < 50 ? 2000 : 1900;
    if (yearDigits.size() == 3) year += 1900;

    std::string_view hourDigits = sc.Digits();
    if (hourDigits.empty() || hourDigits.size() > 2 || !sc.SkipCfws()) return malformed();
    if (!sc.Take(':') || !sc.SkipCfws()) return malformed();
    std::string_view minuteDigits = sc.Digits();
    if (minuteDigits.size() != 2 || !sc.SkipCfws()) return malformed();
    std::int64_t second = 0;
    if (sc.Take(':')) {
        if (!sc.SkipCfws()) return malformed();
        std::string_view secondDigits = sc.Digits();
        if (secondDigits.size() != 2 || !sc.SkipCfws()) return malformed();
        second = number(secondDigits);
    }

    std::optional<int> zone = readZone(sc);
    // AtEnd goes by length, so even a trailing NUL character is refused.
    if (!zone || !sc.SkipCfws() || !sc.AtEnd()) return malformed();

    const std::int64_t day = number(dayDigits);
    const std::int64_t hour = number(hourDigits);
    const std::int64_t minute = number(minuteDigits);
    // Checked first, so that DaysIn gets a year from 1 to 9999.
    if (year < 1 || year > 9999) return outOfRange();
    if (day < 1 || day > times::DaysIn(year, month)) return outOfRange();
    // Digits carry no sign, so upper bounds are enough. Second 60 admits leap seconds and counts
    // into the next minute: 23:59:60 is the following midnight.
    if (hour > 23 || minute > 59 || second > 60) return outOfRange();

    const std::int64_t days = times::DaysFromCivil(year, month, static_cast<int>(day));
    // Subtracting the offset turns local time into UTC: 09:26:53 at -300 minutes is 34013 + 18000
    // = 52013 seconds into the day, or 14:26:53.
    return days * 86400 + hour * 3600 + minute * 60 + second - std::int64_t{*zone} * 60;
}

}  // namespace mail
