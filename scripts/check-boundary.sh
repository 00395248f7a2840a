#!/bin/sh
# The logic (dwl/, uart/, eeprom/, msg/, with every folder under them)
# reaches the machine only through the platform's free functions: no signal
# handling, no standard I/O streams or host FILE*, no platform::current().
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
    [ -z "$hits" ] && continue
    found=1
    printf '%s\n' "$hits" | while IFS=: read -r line rule; do
        printf '%s:%s: %s: %s\n' "$file" "$line" "$rule" \
            "$(sed -n "${line}p" "$file" | sed -E 's/^[[:space:]]+//')"
    done
done

if [ "$found" != 0 ]; then
    echo "check-boundary: the logic above reaches past the platform; use the platform's" \
         "free functions (platform/platform.h, platform/dosfile.h)" >&2
    exit 1
fi
echo "check-boundary: dwl/ uart/ eeprom/ msg/ reach the machine through the platform only"
