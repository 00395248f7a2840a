#!/bin/sh
# The logic (dwl/, uart/, eeprom/, msg/, common/, with every folder under
# them) reaches the machine only through the platform's free functions: no signal
# handling, no standard I/O streams or host FILE*, no platform::current();
# the wire's facts under the logic and the simulator (protocol/) reach it
# not at all.
# Nor does it spin: a loop with an empty body (a wait on a register, the
# clock or the keyboard) says what it waits for in one platform call
# instead (platform::await, await_calendar, await_key), which each back end
# serves its own way.
# And every folder of the programs, the logic and the machine includes
# headers only of its own folder and of the folders it stands on (LAYERS
# below), never of one above or beside it.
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

# The house from the ground up: each folder, a tab, the folders it stands
# on directly. A folder may include what it stands on and all below that.
# A folder the table does not place may not be included, nor include if it
# lies under one of the table's top folders (apps/, common/, platform/ ...).
LAYERS='platform
protocol	platform
platform/sim	platform
platform/sim/module	platform/sim protocol
platform/linux	platform protocol
platform/terminal	platform
common
common/config	platform protocol
common/outcome	common/config
msg	platform
uart/abort_key	platform
uart	uart/abort_key common/outcome
eeprom	uart msg
dwl	eeprom common
apps/dwl	dwl platform/linux platform/terminal
apps/dwl-sim	dwl platform/sim/module platform/terminal
apps/dwl-ports	common common/config platform/linux
apps/dwl-module	common platform/sim/module platform/linux'

tab=$(printf '\t')
found=0

# "file:line:path" for each quoted include of the layers' folders, then
# the ones that reach above or beside their folder, as file:line: text.
layer_files=$(find apps common dwl eeprom msg platform protocol uart -type f \( -name '*.cpp' -o -name '*.h' \) \
    2>/dev/null | sort)
wrong=$(for file in $layer_files; do
    grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
        sed -E "s|^([0-9]+):[^\"]*\"([^\"]*)\".*|$file:\1:\2|"
done | awk -v layers="$LAYERS" '
    # Whether f stands on g, directly or not (a loop in the table stops
    # at the depth of the table).
    function below(f, g, depth,    i, n, d) {
        if (!(f in on) || depth > rows_n) return 0
        n = split(on[f], d, " ")
        for (i = 1; i <= n; ++i) if (d[i] == g || below(d[i], g, depth + 1)) return 1
        return 0
    }
    function dir(path) { return sub(/\/[^\/]*$/, "", path) ? path : "" }
    BEGIN {
        rows_n = split(layers, rows, "\n")
        for (i = 1; i <= rows_n; ++i) {
            split(rows[i], cols, "\t")
            on[cols[1]] = cols[2]
        }
    }
    {
        split($0, parts, ":")
        from = dir(parts[1]); to = dir(parts[3])
        if (!(from in on)) print parts[1] ":" parts[2] ": layers: " from "/ is not in the layer table"
        else if (to != "" && to != from && !below(from, to, 0))
            print parts[1] ":" parts[2] ": layers: " from "/ includes " parts[3] ", not below it"
    }')
if [ -n "$wrong" ]; then
    printf '%s\n' "$wrong"
    echo "check-boundary: a folder includes one above or beside it; include only what it" \
         "stands on, or place a new folder in LAYERS (scripts/check-boundary.sh)" >&2
fi

files=$(find dwl uart eeprom msg common protocol -type f \( -name '*.cpp' -o -name '*.h' \) 2>/dev/null | sort)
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
[ -n "$wrong" ] && exit 1
echo "check-boundary: dwl/ uart/ eeprom/ msg/ common/ protocol/ reach the machine through the platform only," \
     "and no folder includes one above or beside it"
