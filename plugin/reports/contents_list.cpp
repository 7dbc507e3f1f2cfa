// The contents list: one text per record, then an empty line.
#include "plugin/frame/frame.h"
#include "plugin/reports/reports.h"

namespace {

const ReportKind kContentsList = {kContentsListSuffix, kContentsListHeader};

}  // namespace

File Write_annot_contents_list(File file, const char* text, std::int32_t length) {
  RecordText texts[1] = {{text, length, 2, "Not overflow1"}};
  return Write_report_record(file, kContentsList, texts, 1);
}
