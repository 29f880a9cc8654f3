// The report of the first contentful paint, for the window benchmark only: the page's paint
// timing entry, taken at document start, carried to the native side and printed on standard
// output as "first-contentful-paint EPOCH_MS" (milliseconds since the Unix epoch, wall clock).
// Never part of a shipped build: the program includes it only with LARKSPIRE_BENCH_FIRST_PAINT.
#pragma once

#include <string>
#include <string_view>

#include "app/startup.h"

namespace larkspire::bench {

// A document-start script that calls `report_function` (a JavaScript function expression) once
// with the epoch time of the first contentful paint.
[[nodiscard]] std::string first_paint_script(std::string_view report_function);

// Prints the report line and flushes standard output.
void print_first_paint(double epoch_ms);

// The program's part: a page script that reports through the command bridge, and the command
// "bench_first_paint" {at} that prints it.
void add_first_paint_report(StartupOptions& options);

}  // namespace larkspire::bench
