// Prints, for each file path read from standard input (one a line), the path and the encoding
// chardetng guesses for the file's bytes (its WHATWG name), tab-separated.
use std::io::{self, BufRead, Write};

fn main() {
    let stdin = io::stdin();
    let stdout = io::stdout();
    let mut out = stdout.lock();
    for line in stdin.lock().lines() {
        let path = line.expect("a path");
        if path.is_empty() {
            continue;
        }
        let data = std::fs::read(&path).expect("a readable file");
        let mut detector = chardetng::EncodingDetector::new();
        detector.feed(&data, true);
        let encoding = detector.guess(None, true);
        writeln!(out, "{}\t{}", path, encoding.name()).expect("standard output");
    }
}
