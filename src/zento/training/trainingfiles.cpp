/*
 * Names the dataset file of a topic id and writes a document into it, making the folder first.
 */
#include "zento/training/trainingfiles.h"

#include <sys/stat.h>

#include "algoutils/jsonfile.h"

namespace zento::training {

// Topic id 5 in /data gives /data/trainingdata_topicid5_.json, so writing the same id again
// targets the same path.
std::string TrainingDatasetPath(std::string_view folder, int64_t topicid) {
  return std::string(folder) + "/trainingdata_topicid" + std::to_string(topicid) + "_.json";
}

algoutils::Result<std::string> WriteTrainingDataset(std::string_view folder, int64_t topicid,
                                                    std::string_view document) {
  // The file can only be written into an existing folder, so a failure here ends the call before
  // the write.
  if (auto made = datasets::MakeDataFolder(folder); !made.ok()) return made.error();
  auto written =
      algoutils::WriteJsontodisk(std::string(folder), TrainingDatasetPath(folder, topicid), document);
  // The engine may read as another user: 0644 whatever the umask.
  if (written.ok()) ::chmod(written->c_str(), 0644);
  return written;
}

}  // namespace zento::training
