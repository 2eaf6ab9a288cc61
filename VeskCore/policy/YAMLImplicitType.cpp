/*
 * Decides which YAML 1.1 type a plain scalar's text has, by trying one matcher per type in a fixed
 * order and falling back to string. implicitTag() first rules out most words by their first
 * character, then calls the matchers. The number and time matchers walk a Cursor through the text
 * and accept only if it reaches the end. Nothing is converted to a value; the answer is only a
 * tag.
 */
#include "VeskCore/policy/YAMLImplicitType.hpp"

#include <cstddef>
#include <initializer_list>

namespace vesk::yamlText {
namespace {

// A cursor over the text for the hand-written matchers below; each mirrors one
// regular expression of the YAML 1.1 type repository.
class Cursor {
public:
    // Keeps a view and no copy, so the text must outlive the cursor.
    explicit Cursor(std::string_view text) : text_(text) {}

    bool atEnd() const { return at_ == text_.size(); }
    // Gives a zero character at the end, so a caller can look ahead without checking first.
    char peek() const { return atEnd() ? '\0' : text_[at_]; }
    // On a mismatch the cursor stays where it is, so a caller can go on to try another character
    // at the same place.
    bool take(char c) {
        if (atEnd() || text_[at_] != c) return false;
        ++at_;
        return true;
    }
    bool takeOneOf(std::string_view set) {
        if (atEnd() || set.find(text_[at_]) == std::string_view::npos) return false;
        ++at_;
        return true;
    }
    // Takes characters of `set` for as long as they come; the count taken.
    std::size_t takeRun(std::string_view set) {
        std::size_t taken = 0;
        while (takeOneOf(set)) ++taken;
        return taken;
    }
    // The result is ignored because the sign is optional.
    void takeSign() { takeOneOf("+-"); }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

constexpr std::string_view digits = "0123456789";
constexpr std::string_view digitsOrUnderscore = "0123456789_";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool oneOf(std::string_view text, std::initializer_list<std::string_view> words) {
    for (std::string_view word : words)
        if (text == word) return true;
    return false;
}

bool isNull(std::string_view t) { return oneOf(t, {"~", "null", "Null", "NULL", ""}); }

bool isBool(std::string_view t) {
    return oneOf(t, {"y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO", "true", "True", "TRUE", "false",
                     "False", "FALSE", "on", "On", "ON", "off", "Off", "OFF"});
}

// (:[0-5]?[0-9])+ : each group is one digit, or two whose first is 0 to 5.
bool takeSexagesimalGroups(Cursor& c) {
    std::size_t groups = 0;
    while (c.take(':')) {
        // Remembered before the run is taken, as the limit on the first digit matters only once
        // the run is known to have two: ":7" and ":59" pass, ":60" does not.
        const char first = c.peek();
        const std::size_t run = c.takeRun(digits);
        if (run == 0 || run > 2 || (run == 2 && first > '5')) return false;
        ++groups;
    }
    return groups > 0;
}

// The cursor cannot step back, so each form starts over with a new one. "08" fits none of them: 8
// is no octal digit, and a decimal may not go on after a leading 0.
bool isInt(std::string_view t) {
    {  // [-+]?0b[0-1_]+
        Cursor c(t);
        c.takeSign();
        if (c.take('0') && c.take('b') && c.takeRun("01_") > 0 && c.atEnd()) return true;
    }
    {  // [-+]?0[0-7_]+
        Cursor c(t);
        c.takeSign();
        if (c.take('0') && c.takeRun("01234567_") > 0 && c.atEnd()) return true;
    }
    {  // [-+]?(0|[1-9][0-9_]*)
        Cursor c(t);
        c.takeSign();
        if (c.take('0')) {
            if (c.atEnd()) return true;
        } else if (c.takeOneOf("123456789")) {
            c.takeRun(digitsOrUnderscore);
            if (c.atEnd()) return true;
        }
    }
    {  // [-+]?0x[0-9a-fA-F_]+
        Cursor c(t);
        c.takeSign();
        if (c.take('0') && c.take('x') && c.takeRun("0123456789abcdefABCDEF_") > 0 && c.atEnd()) return true;
    }
    {  // [-+]?[1-9][0-9_]*(:[0-5]?[0-9])+
        Cursor c(t);
        c.takeSign();
        // A sexagesimal integer such as "1:30"; a leading 0 is not accepted here.
        if (c.takeOneOf("123456789")) {
            c.takeRun(digitsOrUnderscore);
            if (takeSexagesimalGroups(c) && c.atEnd()) return true;
        }
    }
    return false;
}

bool isFloat(std::string_view t) {
    {  // [-+]?([0-9][0-9_]*)?\.[0-9.]*([eE][-+][0-9]+)?
        Cursor c(t);
        c.takeSign();
        // Digits before the point are optional, so ".5" matches, and even "." alone does.
        if (c.takeOneOf(digits)) c.takeRun(digitsOrUnderscore);
        if (c.take('.')) {
            c.takeRun("0123456789.");
            if (c.takeOneOf("eE")) {
                // The exponent needs a sign: "1.5e+3" is a float, while "1.5e3" ends up a string.
                if (c.takeOneOf("+-") && c.takeRun(digits) > 0 && c.atEnd()) return true;
            } else if (c.atEnd()) {
                return true;
            }
        }
    }
    {  // [-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\.[0-9_]*
        Cursor c(t);
        c.takeSign();
        if (c.takeOneOf(digits)) {
            c.takeRun(digitsOrUnderscore);
            if (takeSexagesimalGroups(c) && c.take('.')) {
                c.takeRun(digitsOrUnderscore);
                if (c.atEnd()) return true;
            }
        }
    }
    {  // [-+]?\.(inf|Inf|INF)
        std::string_view rest = t;
        if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) rest.remove_prefix(1);
        if (oneOf(rest, {".inf", ".Inf", ".INF"})) return true;
    }
    return oneOf(t, {".nan", ".NaN", ".NAN"});  // \.(nan|NaN|NAN)
}

// [0-9]{min,max}, taken whole (the next character must not be a digit).
bool takeDigits(Cursor& c, std::size_t minimum, std::size_t maximum) {
    const std::size_t run = c.takeRun(digits);
    return run >= minimum && run <= maximum;
}

// The date alone needs two-digit months and days; with a time after it, one digit is enough. So
// "2026-1-2" is a string, but "2026-1-2 3:04:05" is a timestamp.
bool isTimestamp(std::string_view t) {
    // [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]
    if (t.size() == 10 && isDigit(t[0]) && isDigit(t[1]) && isDigit(t[2]) && isDigit(t[3]) && t[4] == '-' &&
        isDigit(t[5]) && isDigit(t[6]) && t[7] == '-' && isDigit(t[8]) && isDigit(t[9]))
        return true;
    // [0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([Tt]|[ \t]+)[0-9]{1,2}:[0-9]{2}:[0-9]{2}(\.[0-9]*)?
    //   (([ \t]*)Z|[-+][0-9]{1,2}(:[0-9]{2})?)?
    Cursor c(t);
    if (!takeDigits(c, 4, 4) || !c.take('-') || !takeDigits(c, 1, 2) || !c.take('-') || !takeDigits(c, 1, 2))
        return false;
    if (!c.takeOneOf("Tt") && c.takeRun(" \t") == 0) return false;
    if (!takeDigits(c, 1, 2) || !c.take(':') || !takeDigits(c, 2, 2) || !c.take(':') || !takeDigits(c, 2, 2))
        return false;
    if (c.take('.')) c.takeRun(digits);
    if (c.atEnd()) return true;
    // The offset must follow the time directly; blanks are allowed only before Z.
    if (c.takeOneOf("+-")) {
        if (!takeDigits(c, 1, 2)) return false;
        if (c.take(':') && !takeDigits(c, 2, 2)) return false;
        return c.atEnd();
    }
    c.takeRun(" \t");
    return c.take('Z') && c.atEnd();
}

}  // namespace

// The result points to constant text, so it stays valid after the scalar is gone. A new typed form
// must also have its first character in the set below, or its matcher is not reached.
std::string_view implicitTag(std::string_view t) {
    // Every typed form but the empty null starts with one of these.
    if (!t.empty() && std::string_view("~nNyYtTfFoO0123456789+-.<=").find(t[0]) == std::string_view::npos)
        return stringTag;
    // The empty text passes the filter above and is caught here as null.
    if (isNull(t)) return "tag:yaml.org,2002:null";
    if (isBool(t)) return "tag:yaml.org,2002:bool";
    if (isInt(t)) return "tag:yaml.org,2002:int";
    if (isFloat(t)) return "tag:yaml.org,2002:float";
    if (isTimestamp(t)) return "tag:yaml.org,2002:timestamp";
    if (t == "<<") return "tag:yaml.org,2002:merge";
    if (t == "=") return "tag:yaml.org,2002:value";
    return stringTag;
}

}  // namespace vesk::yamlText
