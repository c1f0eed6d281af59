// SPDX-License-Identifier: GPL-3.0-or-later
// What the journal of unsaved work costs: the time a command spends writing its line and making
// it durable (fdatasync), and the journal's size after 100 twists, against the same lines written
// without making them durable, which is what the disk's sync adds.
//
//     journal_bench [FOLDER [FILE]]   FOLDER: where the journal goes (default: /var/tmp), on the
//                                     disk whose cost is to be measured; FILE: a sound file whose
//                                     identity (size, time, content hash) is taken, as at a load
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_common.h"
#include "journal.h"

int main(int argc, char **argv)
{
    const std::string folder = std::string(argc > 1 ? argv[1] : "/var/tmp") + "/twirlix-journal-bench";
    journal_record record;
    record.source_path = "/home/someone/music/a song of an hour.wav";
    record.source = {{true, 635'040'044, 1767225600, 123456789}, 0x0123456789abcdefull};
    record.frame_bytes = 4;
    journal j;
    std::string failure;
    const double begun = bench::seconds([&] { failure = j.begin(folder, record); });
    if (!failure.empty()) {
        std::fprintf(stderr, "journal_bench: %s\n", failure.c_str());
        return 1;
    }
    std::vector<double> durable, plain;
    const int raw = ::open((folder + "/plain").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    for (int i = 0; i < 100; ++i) {
        journal_op op;
        op.kind = journal_op::twist;
        op.range = {static_cast<uint32_t>(i) * 1'000'003u, 158'760'000u + static_cast<uint32_t>(i)};
        op.options.n = 1 + i % 8;
        op.options.full_turn = i % 2 == 0;
        durable.push_back(bench::seconds([&] { (void)j.write(op); }));
        const std::string line = journal_op_text(op);
        plain.push_back(bench::seconds([&] { (void)!::write(raw, line.data(), line.size()); }));
    }
    ::close(raw);
    ::unlink((folder + "/plain").c_str());
    const uint64_t bytes = j.bytes();
    j.remove();
    ::rmdir(folder.c_str());
    const double md = bench::median(durable), mp = bench::median(plain);
    std::printf("journal of 100 twists: %llu bytes\n", static_cast<unsigned long long>(bytes));
    std::printf("begun (made, its header durable, renamed, its folder synced) at the first twist: %.3f ms\n",
                begun * 1e3);
    std::printf("a twist's line, made durable: median %.3f ms (max %.3f ms); written only: median %.4f ms; "
                "ratio %.1f\n",
                md * 1e3, *std::max_element(durable.begin(), durable.end()) * 1e3, mp * 1e3, md / mp);
    if (argc > 2) {
        source_identity id;
        const double took = bench::seconds([&] { id = identify_source(argv[2]); });
        std::printf("identity of %s (%llu bytes): %.3f ms\n", argv[2], static_cast<unsigned long long>(id.file.size_bytes),
                    took * 1e3);
    }
    return 0;
}
