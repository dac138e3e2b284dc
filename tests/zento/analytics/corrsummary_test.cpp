/*
 * Checks how correlation results become a CorrSummary and how that summary becomes the text of a
 * JSON message. The message tests fill a summary by hand and compare complete strings, so key
 * order, key spelling and number formatting are all pinned, not just the values. The assembly test
 * comes from the other side: it feeds hand-made results per correlation type to AssembleSummary
 * and inspects the ranked lists. The remaining checks cover names derived from a request and the
 * parsing of its comma-separated lists.
 */
#include "zento/analytics/corrsummary.h"

#include <gtest/gtest.h>

#include "algoutils/json.h"

namespace {
using namespace zento::analytics;
using algoutils::OJson;
using Texts = std::vector<std::string>;

// The text flag chooses which correlation types are filled in, and a type left out has no map
// entry at all. Kendall is left out of the numeric form so that the expected messages show how an
// absent type is written: totals of 0 and empty lists.
CorrSummary Summary(int64_t topicid, bool text) {
  CorrSummary s;
  s.topicnames = {"A=a"};
  s.rawdata = OJson::array({{{"Var1", "a"}, {"Data1", {1}}, {"Var2", "b"}, {"Data2", {2}}}});
  s.WindowStartTime = "ws";
  s.WindowEndTime = "we";
  s.WindowStartUnixtime = "1";
  s.WindowEndUnixtime = "2";
  s.thresholds = {0.5, 0.05};
  s.identifier = "id";
  s.identifierposition = "0,2";
  s.topicid = topicid;
  s.matrixsize = "1 by 1";
  if (text) {
    s.direct[kNLP] = {{"a:b_x:r=1.000:k=x"}, {"a:b_x:r=1.000:k=x"}};
    // The first list of an entry is the top selection and the second the full sorted list. With
    // the first empty and the second filled, the message must give a total of 1 beside an empty
    // "TopNLPCrossCorrelations", which proves that totals count the full list.
    s.cross[kNLP] = {{}, {"a_b:c_d_x:r=1.000:k=x"}};
  } else {
    s.direct[kPearson] = {{"a:b:r=0.900"}, {"a:b:r=0.900"}};
    s.direct[kKS] = {{"a:b:p=0.010"}, {"a:b:p=0.010"}};
    s.direct[kSpearman] = {{"a:b:r=0.800:p=0.020"}, {"a:b:r=0.800:p=0.020"}};
    s.cross[kPearson] = {{"a_b:c_d:r=0.500"}, {"a_b:c_d:r=0.500"}};
  }
  return s;
}

// The nlp switch has to agree with the text flag given to Summary, because the request and the
// filled types together describe one layout. The switches for topic names and raw data are left to
// the caller.
CorrRequest LayoutRequest(bool text) {
  CorrRequest r;
  r.topicname = "in";
  r.preprocesstopic = "out";
  // The tab vanishes without a replacement, giving "lineone", while the removed backslash leaves
  // the blanks on both of its sides, giving two blanks before "two".
  r.description = "line\tone \\ two";  // cleaned: no control characters or backslashes
  r.wherecondition = "w";
  r.wheresearchkey = "k";
  r.identifierextractpos = "0,2";
  r.topcorrnum = 3;
  r.nlp = text ? 1 : 0;
  return r;
}

// A fixed stamp makes whole-string comparison possible. The nanosecond value has 19 digits, more
// than a double can hold exactly, so a detour through floating point would show up as changed
// digits.
const MessageStamp kSummaryStamp = {"2024-03-04 10:00:00", 1709546400123456789, "KJW-key"};

TEST(CorrSummaryTest, FourLayouts) {
  struct Case {
    const char* name;
    int64_t topicid;
    bool text;
    bool lists;  // "outputtopicnames" and "rawdataoutput"
    const char* expected;
  };
  // The layouts differ in more than added fields. With a topic id, "Topic" carries a derived name
  // and the request's topic moves to "Maintopic"; the where fields come after "Topcorrnumber"; and
  // the numeric form writes "TopKolmogorov-Smirnov" and "TopSpearman" where the plain form writes
  // "TopKolmogorov-SmirnovTests" and "TopSpearmanCorrelations". Keep these spellings apart when
  // editing either form.
  const Case cases[] = {
      {"plain numeric", -999, false, false,
       R"({"hyperprediction":"1","Topic":"in","Topicid":-999,"Produceto":"out","Type":"External",)"
       R"("TimeStamp":"2024-03-04 10:00:00","Mincorrvectorlen":5,"Unixtime":1709546400123456789,)"
       R"("kafkakey":"KJW-key","Preprocesstype":"streamcorrelations","Matrixsize":"1 by 1",)"
       R"("WindowStartTime":"ws","WindowEndTime":"we","WindowStartUnixTime":"1","WindowEndUnixTime":"2",)"
       R"("Description":"lineone  two","Identifier":"id","Streamsjoined":"all","Wherecondition":"w",)"
       R"("Wheresearchkey":"k","CorrelationThreshold":0.5,"P-valueThreshold":0.05,"Identifierposition":"0,2",)"
       R"("Topcorrnumber":3,"TotalKendallCorrelations":0,"TotalSpearmanCorrelations":1,)"
       R"("TotalPearsonCorrelations":1,"TotalKolmogorov-SmirnovTests":1,"TotalKendallCrossCorrelations":0,)"
       R"("TotalSpearmanCrossCorrelations":0,"TotalPearsonCrossCorrelations":1,"TopKendallCorrelations":[],)"
       R"("TopPearsonCorrelations":["a:b:r=0.900"],"TopKolmogorov-SmirnovTests":["a:b:p=0.010"],)"
       R"("TopSpearmanCorrelations":["a:b:r=0.800:p=0.020"],"PearsonCorrelation":["a:b:r=0.900"],)"
       R"("KendallCorrelation":[],"SpearmanCorrelation":["a:b:r=0.800:p=0.020"],)"
       R"("Kolmogorov-SmirnovTests":["a:b:p=0.010"],"TopKendallCrossCorrelations":[],)"
       R"("TopPearsonCrossCorrelations":["a_b:c_d:r=0.500"],"TopSpearmanCrossCorrelations":[],)"
       R"("PearsonCrossCorrelation":["a_b:c_d:r=0.500"],"KendallCrossCorrelation":[],)"
       R"("SpearmanCrossCorrelation":[]})"},
      {"topic-id numeric", 7, false, true,
       R"({"hyperprediction":"1","Topicid":7,"Maintopic":"in","Produceto":"out",)"
       R"("Topic":"topicid7_out_preprocessed_streamcorrelation","Type":"External",)"
       R"("TimeStamp":"2024-03-04 10:00:00","Mincorrvectorlen":5,"Unixtime":1709546400123456789,)"
       R"("kafkakey":"KJW-key","Preprocesstype":"streamcorrelations","Matrixsize":"1 by 1",)"
       R"("WindowStartTime":"ws","WindowEndTime":"we","WindowStartUnixTime":"1","WindowEndUnixTime":"2",)"
       R"("Description":"lineone  two","Identifier":"id","Streamsjoined":"all","Identifierposition":"0,2",)"
       R"("Topcorrnumber":3,"Wherecondition":"w","Wheresearchkey":"k","CorrelationThreshold":0.5,)"
       R"("P-valueThreshold":0.05,"TotalKendallCorrelations":0,"TotalSpearmanCorrelations":1,)"
       R"("TotalPearsonCorrelations":1,"TotalKolmogorov-SmirnovTests":1,"TotalKendallCrossCorrelations":0,)"
       R"("TotalSpearmanCrossCorrelations":0,"TotalPearsonCrossCorrelations":1,"TopKendallCorrelations":[],)"
       R"("TopPearsonCorrelations":["a:b:r=0.900"],"TopKolmogorov-Smirnov":["a:b:p=0.010"],)"
       R"("TopSpearman":["a:b:r=0.800:p=0.020"],"PearsonCorrelation":["a:b:r=0.900"],)"
       R"("KendallCorrelation":[],"SpearmanCorrelation":["a:b:r=0.800:p=0.020"],)"
       R"("Kolmogorov-SmirnovTests":["a:b:p=0.010"],"TopKendallCrossCorrelations":[],)"
       R"("TopPearsonCrossCorrelations":["a_b:c_d:r=0.500"],"TopSpearmanCrossCorrelations":[],)"
       R"("PearsonCrossCorrelation":["a_b:c_d:r=0.500"],"KendallCrossCorrelation":[],)"
       R"("SpearmanCrossCorrelation":[],"Topicscorrelated":["A=a"],)"
       R"("RawData":[{"Var1":"a","Data1":[1],"Var2":"b","Data2":[2]}]})"},
      {"plain text", -999, true, false,
       R"({"hyperprediction":"1","Topic":"in","Topicid":-999,"Produceto":"out","Type":"External",)"
       R"("TimeStamp":"2024-03-04 10:00:00","Mincorrvectorlen":5,"Unixtime":1709546400123456789,)"
       R"("kafkakey":"KJW-key","Preprocesstype":"streamcorrelations","Matrixsize":"1 by 1",)"
       R"("WindowStartTime":"ws","WindowEndTime":"we","WindowStartUnixTime":"1","WindowEndUnixTime":"2",)"
       R"("Description":"lineone  two","Identifier":"id","Streamsjoined":"all","Wherecondition":"w",)"
       R"("Wheresearchkey":"k","CorrelationThreshold":0.5,"P-valueThreshold":0.05,"Identifierposition":"0,2",)"
       R"("Topcorrnumber":3,"TotalNLPCorrelations":1,"TotalNLPCrossCorrelations":1,)"
       R"("TopNLPCorrelations":["a:b_x:r=1.000:k=x"],"NLPCorrelation":["a:b_x:r=1.000:k=x"],)"
       R"("TopNLPCrossCorrelations":[],"NLPCrossCorrelation":["a_b:c_d_x:r=1.000:k=x"]})"},
      {"topic-id text", 12, true, true,
       R"({"hyperprediction":"1","Topicid":12,"Maintopic":"in","Produceto":"out",)"
       R"("Topic":"topicid12_out_preprocessed_streamcorrelation","Type":"External",)"
       R"("TimeStamp":"2024-03-04 10:00:00","Mincorrvectorlen":5,"Unixtime":1709546400123456789,)"
       R"("kafkakey":"KJW-key","Preprocesstype":"streamcorrelations","Matrixsize":"1 by 1",)"
       R"("WindowStartTime":"ws","WindowEndTime":"we","WindowStartUnixTime":"1","WindowEndUnixTime":"2",)"
       R"("Description":"lineone  two","Identifier":"id","Streamsjoined":"all","Identifierposition":"0,2",)"
       R"("Topcorrnumber":3,"Wherecondition":"w","Wheresearchkey":"k","CorrelationThreshold":0.5,)"
       R"("P-valueThreshold":0.05,"TotalNLPCorrelations":1,"TotalNLPCrossCorrelations":1,)"
       R"("TopNLPCorrelations":["a:b_x:r=1.000:k=x"],"NLPCorrelation":["a:b_x:r=1.000:k=x"],)"
       R"("TopNLPCrossCorrelations":[],"NLPCrossCorrelation":["a_b:c_d_x:r=1.000:k=x"],)"
       R"("Topicscorrelated":["A=a"],"RawData":[{"Var1":"a","Data1":[1],"Var2":"b","Data2":[2]}]})"},
  };
  for (const auto& c : cases) {
    CorrRequest request = LayoutRequest(c.text);
    // Both list switches change together, so these cases say nothing about turning on just one of
    // them.
    request.outputtopicnames = c.lists ? 1 : 0;
    request.rawdataoutput = c.lists ? 1 : 0;
    EXPECT_EQ(algoutils::DumpJson(BuildSummaryMessage(Summary(c.topicid, c.text), request, kSummaryStamp)),
              c.expected)
        << c.name;
  }
}

// With no preprocess topic, "Produceto" falls back to the request's topic name, but the derived
// "Topic" uses the empty text as it is, hence the two underscores after "topicid7". A given stream
// list replaces the default "all".
TEST(CorrSummaryTest, TopicNames) {
  CorrRequest request = LayoutRequest(false);
  request.preprocesstopic = "";
  request.streamstojoin = "pump,fan";
  OJson m = BuildSummaryMessage(Summary(7, false), request, kSummaryStamp);
  EXPECT_EQ(m["Produceto"], "in");
  EXPECT_EQ(m["Topic"], "topicid7__preprocessed_streamcorrelation");
  EXPECT_EQ(m["Streamsjoined"], "pump,fan");

  // Commas, slashes and blanks each become one underscore while dots stay, so "../../etc/passwd"
  // turns into a single file name with no directory part.
  const std::pair<const char*, const char*> files[] = {
      {"topicid7_out_preprocessed_streamcorrelation", "topicid7_out_preprocessed_streamcorrelation.json"},
      {"a,b", "a_b.json"},
      {"../../etc/passwd", ".._.._etc_passwd.json"},
      {"/abs path", "_abs_path.json"},
  };
  for (const auto& [topic, file] : files) EXPECT_EQ(FallbackFileName(topic), file);
  // A long topic is cut to 200 characters before the 5 characters of ".json" are added, which
  // makes 205.
  EXPECT_EQ(FallbackFileName(std::string(500, 'x')).size(), 205u);
}

// Each type gets different head values, so the assembly test can tell which one supplied them.
// Pearson has no cross products here, which lets the test see a type that is present but has
// nothing to cross-correlate.
CorrResults Results() {
  CorrResults r;
  Corrinfo kendall;
  kendall.Correlationtype = kKendall;
  kendall.Maincorrvals = {"a:b:r=0.400", "c:d:r=-0.700"};
  kendall.Topicid = 7;
  kendall.Identifier = "from kendall";
  kendall.Matrixsize = "2 by 2";
  Corrinfo pearson;
  pearson.Correlationtype = kPearson;
  pearson.Maincorrvals = {"a:b:r=0.600"};
  pearson.Topicid = -999;
  pearson.Identifier = "from pearson";
  r.by_label[kKendall] = kendall;
  r.by_label[kPearson] = pearson;
  // The key is the type label, an underscore and the direct entry, which ties a product series to
  // its type. The second series is the first one reversed, so their correlation is exactly -1.
  r.cross.products = {{"Kendall_a:b:r=0.400", {1, 2, 3}}, {"Kendall_c:d:r=-0.700", {3, 2, 1}}};
  return r;
}

TEST(CorrSummaryTest, AssemblyTakesHeadValuesFromTheLastTypePresent) {
  CorrRequest request;
  request.topcorrnum = 1;
  request.docrosscorr = 1;
  auto s = AssembleSummary(Results(), request);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->topicid, 7);  // Kendall comes last
  EXPECT_EQ(s->identifier, "from kendall");
  EXPECT_EQ(s->matrixsize, "2 by 2");
  // Ranking goes by size without the sign: 0.700 beats 0.400 although it is negative, and
  // topcorrnum = 1 leaves just that entry in the top list.
  EXPECT_EQ(s->direct.at(kKendall).top, Texts{"c:d:r=-0.700"});
  EXPECT_EQ(s->direct.at(kKendall).sorted, (Texts{"c:d:r=-0.700", "a:b:r=0.400"}));
  // The names of each pair are joined with an underscore to form the two sides. Of the three pairs
  // of positions in 1,2,3 against 3,2,1 all are discordant, so the value is -3/3 = -1.000.
  EXPECT_EQ(s->cross.at(kKendall).sorted, Texts{"a_b:c_d:r=-1.000"});
  // Pearson must still have a cross entry, only an empty one; without the entry, at() would throw.
  EXPECT_TRUE(s->cross.at(kPearson).sorted.empty());

  // No cross-correlations of the distribution test, and none unless asked.
  CorrResults ks;
  Corrinfo info;
  info.Correlationtype = kKS;
  info.Maincorrvals = {"a:b:p=0.500"};
  ks.by_label[kKS] = info;
  auto only_ks = AssembleSummary(ks, request);
  ASSERT_TRUE(only_ks);
  // The request still asks for cross-correlations at this point, so the empty map is due to the
  // type alone.
  EXPECT_TRUE(only_ks->cross.empty());
  request.docrosscorr = 0;
  EXPECT_TRUE(AssembleSummary(Results(), request)->cross.empty());

  // Nothing kept, or only entries whose two names are equal: no summary.
  EXPECT_FALSE(AssembleSummary(CorrResults{}, request));
  CorrResults unnamed;
  // Cut at its colons, this entry has two empty names, which count as equal. Dropping it leaves
  // the type with nothing, and so there is no summary.
  info.Maincorrvals = {"::p=0.500"};
  unnamed.by_label[kKS] = info;
  EXPECT_FALSE(AssembleSummary(unnamed, request));
}

TEST(CorrSummaryTest, RequestLists) {
  // Items are not trimmed: " 2" is dropped for its leading blank just as "x" is for not being a
  // number, while -1 is kept.
  EXPECT_EQ(IdentifierPositions("0, 2,x,-1,3"), (std::vector<int64_t>{0, -1, 3}));
  EXPECT_EQ(CorrelationTypes(""), (Texts{"kendall", "pearson", "spearman", "ks"}));
  // Names are put in lower case but keep their blanks, so " kendall" is not the same text as the
  // default "kendall".
  EXPECT_EQ(CorrelationTypes("Pearson,KS, kendall"), (Texts{"pearson", "ks", " kendall"}));
}

}  // namespace
