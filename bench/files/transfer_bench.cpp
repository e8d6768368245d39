// Receiving throughput: 256 MiB sent through handleFileMessage as prepared
// "fileChunk" bodies (base64 decode, SHA-256, write), then "fileFinish"
// (digest check, fsync, rename), beside bare OpenSSL SHA-256 over the same
// bytes in the same run. Writes into a fresh temporary directory.
//
// Usage: talvo_bench_files [directory]   (default: $TMPDIR or /tmp)
#include <openssl/evp.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_value.h"
#include "files/file_receiver.h"
#include "testsupport/encoding.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kChunk = 32768;
// 268,435,456 bytes, which is 8192 whole chunks. It must stay a multiple of kChunk, since the
// loops below take a full chunk at every step, and of 8 for the random fill.
constexpr std::size_t kTotal = 256u << 20;
constexpr int kRounds = 5;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU time of this thread: unlike wall time, not inflated by other processes.
double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}
// Decimal megabytes: kTotal is about 268.4 MB, so a pass of 0.5 s comes out as about 537 MB/s.
double mbPerSecond(double s) { return static_cast<double>(kTotal) / 1e6 / s; }

std::string base64(const unsigned char* bytes, std::size_t size) {
  return talvo::testsupport::base64(std::string_view(reinterpret_cast<const char*>(bytes), size));
}

// Bare SHA-256 over the bytes, fed in chunk-sized pieces like the receiver.
std::string sha256Hex(const std::vector<unsigned char>& bytes) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  // The length passed is not clipped at the end, so the size of bytes must be a multiple of
  // kChunk.
  for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
    EVP_DigestUpdate(context, bytes.data() + at, kChunk);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  return talvo::testsupport::hexDigest(digest, length);
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = getenv("TMPDIR");
  // The argument wins, then a TMPDIR that is set and not empty, then /tmp.
  std::string pattern = std::string(argc > 1 ? argv[1] : (tmp && *tmp ? tmp : "/tmp")) +
                        "/talvo-bench-files-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so root may be taken from pattern only
  // afterwards.
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path root = pattern;

  std::vector<unsigned char> bytes(kTotal);
  // The fixed seed gives the same bytes in every run, so figures of different runs compare like
  // with like.
  std::mt19937_64 random(42);
  for (std::size_t i = 0; i < kTotal; i += 8) {
    const std::uint64_t word = random();
    std::copy_n(reinterpret_cast<const unsigned char*>(&word), 8, bytes.data() + i);
  }
  // The messages are built ahead so that encoding stays out of the timing. 32768 bytes become
  // 43,692 base64 characters, so the 8192 chunks hold about 358 MB of text.
  std::vector<talvo::Json> chunks;
  chunks.reserve(kTotal / kChunk);
  for (std::size_t at = 0; at < kTotal; at += kChunk) {
    chunks.push_back({{"type", "fileChunk"}, {"id", "bench"}, {"data", base64(bytes.data() + at, kChunk)}});
  }

  bool failed = false;
  talvo::TALVOFileReceiver receiver(
      root.string(), root.string(),
      [&failed](talvo::Json reply) {
        // One refused message is enough to void the benchmark: the round in progress runs on, the
        // loop then stops and main returns 1 without printing figures.
        if (!reply["ok"].get<bool>()) {
          std::fprintf(stderr, "reply: %s\n", reply.dump().c_str());
          failed = true;
        }
      },
      [](std::string) {}, talvo::platform::systemFileSystem());

  // Rounds alternate baseline and receiver so that both see the same machine
  // load; the best of each is kept.
  double hashWall = 1e9, hashCpu = 1e9, chunksWall = 1e9, chunksCpu = 1e9, finishWall = 1e9,
         totalWall = 1e9;
  std::string digest;
  for (int round = 0; round < kRounds && !failed; ++round) {
    auto start = Clock::now();
    double cpu = cpuSeconds();
    // The baseline has to come first in the round: its digest is what fileFinish sends below.
    digest = sha256Hex(bytes);
    hashCpu = std::min(hashCpu, cpuSeconds() - cpu);
    hashWall = std::min(hashWall, seconds(Clock::now() - start));

    start = Clock::now();
    cpu = cpuSeconds();
    receiver.handleFileMessage(
        {{"type", "fileBegin"}, {"id", "bench"}, {"name", "bench.bin"}, {"size", kTotal}}, "b");
    for (const talvo::Json& chunk : chunks) receiver.handleFileMessage(chunk, "c");
    // Splits the round in two: the time up to here goes to the chunks, the rest to the finish with
    // its digest check, fsync and rename.
    const auto chunksDone = Clock::now();
    chunksCpu = std::min(chunksCpu, cpuSeconds() - cpu);
    receiver.handleFileMessage({{"type", "fileFinish"}, {"id", "bench"}, {"sha256", digest}}, "f");
    const auto end = Clock::now();
    chunksWall = std::min(chunksWall, seconds(chunksDone - start));
    finishWall = std::min(finishWall, seconds(end - chunksDone));
    totalWall = std::min(totalWall, seconds(end - start));
    // Clears the received file outside the timed part, so the next round starts without a
    // bench.bin in the folder.
    std::filesystem::remove(root / "talvo archivos" / "bench.bin");
  }
  std::filesystem::remove_all(root);
  if (failed) return 1;

  std::printf("256 MiB in 32 KiB chunks, best of %d rounds, in %s\n", kRounds, pattern.c_str());
  std::printf("                                     wall MB/s   CPU MB/s\n");
  std::printf("  bare SHA-256 (baseline)            %8.0f   %8.0f\n", mbPerSecond(hashWall),
              mbPerSecond(hashCpu));
  std::printf("  receive, chunks only               %8.0f   %8.0f\n", mbPerSecond(chunksWall),
              mbPerSecond(chunksCpu));
  std::printf("  receive, begin to finish           %8.0f\n", mbPerSecond(totalWall));
  std::printf("  finish (digest, fsync, rename)     %8.1f ms\n", finishWall * 1e3);
  // Both sides handle the same bytes, so baseline time over receiving time is the ratio of speeds:
  // 0.2 s against 0.4 s prints 0.50.
  std::printf("ratio to baseline (goal >= 0.40): chunks %.2f wall, %.2f CPU; begin to finish %.2f wall\n",
              hashWall / chunksWall, hashCpu / chunksCpu, hashWall / totalWall);
  return 0;
}
