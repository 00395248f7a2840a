// The most serial ports, and so modules, one run drives: one module per
// port. The logic's tables of ports and its failure mask hold this many,
// and so does the module simulator's scenario.
#pragma once

constexpr int kMaxPorts = 16;
