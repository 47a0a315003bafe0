#pragma once

namespace vistrel {

// The evaluation report's own style, page body and script (eval/html_report/), built into the
// program so that a report needs no file beside the tool.
const char* ReportStyle();
const char* ReportBody();
const char* ReportScript();

}  // namespace vistrel
