#!/bin/sh
# The logic (dwl/, uart/, eeprom/, msg/, with every folder under them)
# reaches the machine only through the platform's free functions: no signal
# handling, no standard I/O streams or host FILE*, no platform::current().
# Nor does it spin: a loop with an empty body (a wait on a register, the
# clock or the keyboard) says what it waits for in one platform call
# instead (platform::await, await_calendar, await_key), which each back end
# serves its own way.
# Prints every use found, as file:line: rule: text, and fails when there is
# one. Comments are not searched (they may well name a signal or a stream).
#   scripts/check-boundary.sh [SOURCE-DIR]
ROOT=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$ROOT" || exit 2

# One rule a line: its name, a tab, an extended regular expression.
RULES='signal handling	\b(signal|sigaction|sigemptyset|sigaddset|sigprocmask|pthread_sigmask|raise|kill)[[:space:]]*\(|\bstruct[[:space:]]+sigaction\b|<csignal>|<signal\.h>
standard output	\b(printf|vprintf|puts|fputs|fputc|putchar|fprintf|vfprintf|perror|fwrite|fflush)[[:space:]]*\(
host file calls	\b(ferror|feof|fopen|fclose|fread|fgets|fgetc|fseek|ftell|fileno)[[:space:]]*\(|->raw\(\)
standard streams	\b(stdout|stderr|stdin|STD(IN|OUT|ERR)_FILENO)\b|std::(cout|cerr|clog)\b
host FILE*	\bFILE[[:space:]]*\*
platform::current()	\bplatform::current[[:space:]]*\('

tab=$(printf '\t')
found=0
files=$(find dwl uart eeprom msg -type f \( -name '*.cpp' -o -name '*.h' \) 2>/dev/null | sort)
for file in $files; do
    # The text without its // and one-line /* */ comments, line numbers kept.
    text=$(sed -E 's://.*$::; s:/\*.*\*/::g' "$file")
    # "line:rule" for every hit, each line once (with its first rule).
    hits=$(printf '%s\n' "$RULES" | while IFS="$tab" read -r rule pattern; do
        printf '%s\n' "$text" | grep -nE "$pattern" | sed "s/:.*//; s/\$/:$rule/"
    done | sort -s -t: -k1,1n -u)
    # Loops with an empty body: "while (...);", "for (...) {}", the braces
    # on separate lines too (a do-while's "} while (...);" is not one).
    spins=$(printf '%s\n' "$text" | awk '
        { text = text $0 "\n" }
        END {
            n = length(text); line = 1
            for (i = 1; i <= n; ++i) {
                c = substr(text, i, 1)
                if (c == "\n") { ++line; continue }
                if (!match(substr(text, i, 4), /^(for|whil)/)) continue
                word = substr(text, i, 3) == "for" ? "for" : "while"
                before = i > 1 ? substr(text, i - 1, 1) : " "
                after = substr(text, i + length(word), 1)
                if (before ~ /[A-Za-z0-9_]/ || after ~ /[A-Za-z0-9_]/) continue
                if (word == "while" && substr(text, i, 5) != "while") continue
                # A do-while ends in "} while (...);".
                j = i - 1
                while (j > 0 && substr(text, j, 1) ~ /[ \t\n]/) --j
                if (word == "while" && j > 0 && substr(text, j, 1) == "}") {
                    depth = 0
                    for (; j > 0; --j) {
                        d = substr(text, j, 1)
                        if (d == "}") ++depth
                        else if (d == "{" && --depth == 0) break
                    }
                    --j
                    while (j > 0 && substr(text, j, 1) ~ /[ \t\n]/) --j
                    if (j > 1 && substr(text, j - 1, 2) == "do" &&
                        (j < 3 || substr(text, j - 2, 1) !~ /[A-Za-z0-9_]/)) continue
                }
                j = i + length(word)
                while (j <= n && substr(text, j, 1) ~ /[ \t\n]/) ++j
                if (substr(text, j, 1) != "(") continue
                depth = 0
                for (; j <= n; ++j) {
                    d = substr(text, j, 1)
                    if (d == "(") ++depth
                    else if (d == ")" && --depth == 0) break
                }
                ++j
                while (j <= n && substr(text, j, 1) ~ /[ \t\n]/) ++j
                body = substr(text, j, 1)
                if (body == "{") {
                    ++j
                    while (j <= n && substr(text, j, 1) ~ /[ \t\n]/) ++j
                    body = substr(text, j, 1) == "}" ? ";" : "{"
                }
                if (body == ";") print line ":busy loop"
            }
        }')
    hits=$(printf '%s\n%s\n' "$hits" "$spins" | grep . | sort -s -t: -k1,1n -u)
    [ -z "$hits" ] && continue
    found=1
    printf '%s\n' "$hits" | while IFS=: read -r line rule; do
        printf '%s:%s: %s: %s\n' "$file" "$line" "$rule" \
            "$(sed -n "${line}p" "$file" | sed -E 's/^[[:space:]]+//')"
    done
done

if [ "$found" != 0 ]; then
    echo "check-boundary: the logic above reaches past the platform; use the platform's" \
         "free functions (platform/platform.h, platform/dosfile.h), and a wait's call in" \
         "place of a busy loop" >&2
    exit 1
fi
echo "check-boundary: dwl/ uart/ eeprom/ msg/ reach the machine through the platform only"
