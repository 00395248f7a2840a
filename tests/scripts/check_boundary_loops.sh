#!/bin/sh
# check-boundary.sh finds the logic's busy loops (a loop with an empty body,
# waiting on a register, the clock or the keyboard without saying so to the
# platform) and only those: each case is one file of the logic, with the
# lines the script must name ("" for none).
#   check_boundary_loops.sh SOURCE-DIR
SRC=$(cd "$1" && pwd)
. "$SRC/tests/scripts/boundary_cases.sh"

# check NAME EXPECTED-LINES: the source on standard input, a file of the logic.
check() { boundary_case "busy loop" "$1" dwl/case.cpp "$2"; }

check "an empty braced body on the next line" "2" <<'SRC'
void f() {
    while (!platform::kbhit() && EscPressed == 0) {
    }
}
SRC
check "a semicolon body, nested parentheses" "2" <<'SRC'
void f() {
    while (g(1, (2)) < h()) ;
}
SRC
check "an empty for, braces on one line" "1" <<'SRC'
void f() { for (int i = 0; i < 3; ++i) {} }
SRC
check "after another loop's closing brace" "5" <<'SRC'
void f() {
    for (;;) {
        if (a()) break;
    }
    while (b());
}
SRC
check "a wait's call in the body" "" <<'SRC'
void f() {
    while (platform::calendar_time() - start < 5) platform::await_calendar(until);
    while (!platform::kbhit()) {
        platform::await_key(&EscPressed);
    }
}
SRC
check "a do-while, a comment, a longer word" "" <<'SRC'
void f() {
    do {
        x();
    } while (y());
    // while (a) {}
    /* for (;;); */
    awhile(b);
    forward(c);
}
SRC
exit $failed
