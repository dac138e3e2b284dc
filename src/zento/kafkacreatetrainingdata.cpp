/*
 * Fills a request record by walking a table whose rows pair a query name with a pointer to a
 * record member, so one loop serves both text and integer fields.
 */
#include "zento/kafkacreatetrainingdata.h"

#include "zento/binder.h"

namespace zento {

algoutils::Status BindTrainingData(const http::FormValues& form,
                                   std::span<const TrainingParam> table,
                                   KafkaCreateTrainingData& record) {
  ParamBinder binder(form);
  for (const TrainingParam& row : table) {
    if (auto* text = std::get_if<std::string KafkaCreateTrainingData::*>(&row.field)) {
      // Reads as record.*(*text), because get_if returns a pointer to the stored member pointer.
      binder.Text(row.query, record.**text);
    } else {
      binder.Int(row.query, record.*std::get<int64_t KafkaCreateTrainingData::*>(row.field));
    }
    if (!binder.ok()) return *binder.error();
  }
  return {};
}

}  // namespace zento
