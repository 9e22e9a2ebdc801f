#!/usr/bin/env python3
"""Ingest speed of text in a script written without spaces beside the same bytes of English.

Generates two folders of text files of the same size in bytes (default 50 MB each, in files of
1 MB): Chinese prose made of common words and punctuation, whose every word the store splits out
of its runs with ICU's dictionaries, and English prose, whose text the store indexes as it
stands. Each folder is ingested into a new store by the host (`vodoziv ingest`), a few times,
and the best wall-clock and processor times are printed with the speed in MB/s and the ratio of
the Chinese speed to the English one.

    bench/search/unspaced_ingest.py [--vodoziv build/tools/vodoziv/vodoziv] [--megabytes 50]
                                    [--jobs N] [--rounds 3] [--dir DIR] [--cpus 0,1]

--cpus pins the host to those CPUs (as taskset does); --dir keeps the generated files there.
"""
import argparse
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import time

CHINESE = ("北京 上海 中国 首都 长城 附近 我们 明天 参观 城市 人民 政府 经济 发展 社会 文化 历史 教育 学生 老师 学校 "
           "大学 研究 科学 技术 公司 市场 工作 生活 时间 问题 方法 国家 世界 地方 自然 环境 保护 水 河流 山 天气 雨 "
           "今天 昨天 已经 开始 结束 需要 可以 应该 重要 主要 新 大 小 多 少 好 的 是 在 有 和 了 也 都 就 很 "
           "会 要 说 看 去 来 做 用 想 知道 认为 因为 所以 但是 如果 虽然 还是 或者 已经 非常 特别 一起 每天").split()
ENGLISH = ("the river water flows past the old mill and the city council met to discuss the budget for schools "
           "students teachers research science technology market company work life time question method country "
           "world place nature environment protection mountain weather rain today yesterday already begin end need "
           "can should important main new large small many few good is in has and also all very will want say see "
           "go come make use think know because therefore but if although still or special together every day").split()


def prose(words, spaced, size, rng):
    """About `size` bytes of sentences of `words`, in paragraphs."""
    out, total = [], 0
    while total < size:
        sentence = (" " if spaced else "").join(rng.choice(words) for _ in range(rng.randint(6, 18)))
        sentence += ". " if spaced else rng.choice(["，", "。", "。", "；"])
        if rng.random() < 0.08:
            sentence += "\n\n"
        out.append(sentence)
        total += len(sentence.encode())
    return "".join(out).encode()[:size].decode("utf-8", "ignore")


def write_folder(folder, words, spaced, megabytes, seed):
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(seed)
    for i in range(megabytes):
        with open(os.path.join(folder, f"part{i:03d}.txt"), "w", encoding="utf-8") as f:
            f.write(prose(words, spaced, 1 << 20, rng))


def ingest(vodoziv, folder, store, jobs, cpus):
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(store + suffix):
            os.remove(store + suffix)
    command = [vodoziv, "ingest", folder, "--store", store, "--jobs", str(jobs)]
    if cpus:
        command = ["taskset", "-c", cpus] + command
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.monotonic()
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    wall = time.monotonic() - started
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit(f"{' '.join(command)} failed: {done.stderr.strip()[-500:]}")
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu, done.stdout.strip().splitlines()[-1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--vodoziv", default=os.path.join(os.path.dirname(__file__), "../../build/tools/vodoziv/vodoziv"))
    parser.add_argument("--megabytes", type=int, default=50)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--dir")
    parser.add_argument("--cpus")
    args = parser.parse_args()
    work = args.dir or tempfile.mkdtemp(prefix="unspaced-ingest-")
    try:
        folders = {"Chinese": os.path.join(work, "zh"), "English": os.path.join(work, "en")}
        if not os.path.isdir(folders["Chinese"]):
            write_folder(folders["Chinese"], CHINESE, False, args.megabytes, 1)
        if not os.path.isdir(folders["English"]):
            write_folder(folders["English"], ENGLISH, True, args.megabytes, 2)
        speeds = {}
        for name, folder in folders.items():
            size = sum(os.path.getsize(os.path.join(folder, f)) for f in os.listdir(folder))
            best = None
            for _ in range(args.rounds):
                wall, cpu, summary = ingest(args.vodoziv, folder, os.path.join(work, name + ".db"), args.jobs, args.cpus)
                best = (wall, cpu, summary) if best is None or wall < best[0] else best
            wall, cpu, summary = best
            speeds[name] = size / wall / 1e6
            store = os.path.getsize(os.path.join(work, name + ".db"))
            print(f"{name}: {size / 1e6:.1f} MB in {wall:.2f} s ({cpu:.2f} s of processor time), "
                  f"{speeds[name]:.1f} MB/s; store {store / 1e6:.1f} MB; {summary}")
        print(f"Chinese at {speeds['Chinese'] / speeds['English']:.2f} times the speed of English")
    finally:
        if not args.dir:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
