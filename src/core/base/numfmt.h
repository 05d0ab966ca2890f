#pragma once

#include <QString>
#include <string>

// Numbers in text, formatted like C's printf in the C locale whatever the process locale is.
// QString::number rounds differently and is not used where the exact text matters.
namespace korvessa::numfmt {

// printf-style "%.<decimals>f": exact decimal rounding of the binary value (ties to even).
std::string fixed(double value, int decimals);
QString qfixed(double value, int decimals);

// The shortest text that reads back as the same double, the way the JSON files and log lines
// write floats: plain notation for magnitudes from 0.0001 up to below 1e16 (0.0001, 100000.0,
// 1000000000000000.0), else an exponent of at least two digits (1e-05, 1e+16, 1.5e+300). A whole
// number keeps ".0".
// "nan", "inf" and "-inf" for the values that have no number.
std::string shortest(double value);

// Rounds to the nearest integer, a value exactly halfway going to the even neighbour (12.5 -> 12).
long long round_half_even(double value);

}  // namespace korvessa::numfmt
