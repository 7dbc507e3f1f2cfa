// The font-change error list: two texts per record, then an empty line.
#include "plugin/frame/frame.h"
#include "plugin/reports/reports.h"

namespace {

const ReportKind kErrorList = {kErrorListSuffix, kErrorListHeader};

}  // namespace

File Write_font_change_error_list(File file, const char* text1, std::int32_t length1, const char* text2,
                                  std::int32_t length2) {
  RecordText texts[2] = {{text1, length1, 1, "Not overflow1"}, {text2, length2, 2, "Not overflow2"}};
  return Write_report_record(file, kErrorList, texts, 2);
}
