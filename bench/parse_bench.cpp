// Reads a STEP file's text into the kernel's model both ways, in alternating rounds: with the
// kernel's own reader (one lexer and parser for the whole text) and in pieces side by side on
// every core (run/text_reader.h). Prints the seconds of each round and the median ratio.
// Usage: parse-bench <model.step> [rounds] [pieces]
#include "base/progress_feed.h"
#include "geometry/parallel.h"
#include "run/text_reader.h"

#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <OSD.hxx>
#include <STEPControl_Controller.hxx>
#include <StepAP214.hxx>
#include <StepAP214_Protocol.hxx>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double seconds(std::chrono::steady_clock::time_point since)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double median(std::vector<double> values)
{
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc < 2) {
    std::fprintf(stderr, "usage: parse-bench <model.step> [rounds] [pieces]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::size_t pieces =
      argc > 3 ? static_cast<std::size_t>(std::atoi(argv[3])) : 4 * static_cast<std::size_t>(usableCores());
  OSD::SetSignal(OSD_SignalMode_Set, Standard_False);
  Message::DefaultMessenger()->ChangePrinters().Clear();
  STEPControl_Controller::Init();
  const Handle(StepData_Protocol) protocol = StepAP214::Protocol();
  FileText file;
  if (!readFileText(argv[1], file)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::printf("text %.1f MB, %d cores, %zu pieces\n", file.text.size() / 1e6, usableCores(), pieces);
  std::vector<double> ratios;
  for (int r = 0; r < rounds; ++r) {
    double kernel = 0, ours = 0;
    std::size_t read = 0;
    for (const bool whole : {r % 2 == 0, r % 2 != 0}) {
      Repeats left;
      Handle(StepData_StepModel) model = new StepData_StepModel;
      const auto start = std::chrono::steady_clock::now();
      const TextRead result = readStepText(argv[1], file.text, whole ? 1 : pieces, model, protocol, left);
      const double took = seconds(start);
      if (result.status != 0) {
        std::fprintf(stderr, "not read\n");
        return 1;
      }
      (whole ? kernel : ours) = took;
      if (!whole)
        read = result.pieces;
    }
    ratios.push_back(kernel / ours);
    std::printf("round %d: kernel %.3f s, pieces %.3f s (%zu side by side), %.2fx\n", r + 1, kernel,
                ours, read, kernel / ours);
  }
  std::printf("median speed-up %.2fx\n", median(ratios));
  return 0;
}
