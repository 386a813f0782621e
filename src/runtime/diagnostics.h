#pragma once

#include <string_view>

#include "platform/platform.h"
#include "runtime/diagnostic_templates.h"
#include "runtime/display_text.h"
#include "runtime/io_error.h"

namespace bjl {

/// Writes one diagnostic line to standard error: `template_text` with its
/// `{}` replaced by `argument`. The line goes out in pieces (the text before
/// the placeholder, the argument, the text after it), each written as soon as
/// it exists, under the process-wide standard-error lock. Returns once every
/// piece was written or silently dropped (no standard error). Does not return
/// when a piece cannot be written: the process ends in fatal_stop with
/// "failed printing to stderr: " and the failure's display text.
void report_diagnostic(Platform& platform, std::string_view template_text,
                       std::string_view argument);

/// As above, with the display text of `error` as the argument; its pieces
/// are produced one by one, so the system text is only looked up once the
/// text before the placeholder has been written.
void report_diagnostic(Platform& platform, std::string_view template_text,
                       const IoError& error);

}  // namespace bjl
