"""Python peers of the media benchmark, timed on the same inputs: SciPy's resample_poly and
soundfile's WAV writing (run with Debian's python3)."""

import io
import time

import numpy as np
import soundfile as sf
from scipy.signal import resample_poly

x = np.random.default_rng(1).uniform(-1, 1, 44100 * 60).astype(np.float32)
start = time.perf_counter()
y = resample_poly(x, 16000, 44100)
elapsed = time.perf_counter() - start
print(f"scipy resample_poly 60 s 44100->16000: {elapsed * 1000:.1f} ms ({60 / elapsed:.1f} media s/s)")
start = time.perf_counter()
buf = io.BytesIO()
sf.write(buf, y.astype(np.float32), 16000, format="WAV")
print(f"soundfile WAV PCM_16 of 60 s: {(time.perf_counter() - start) * 1000:.1f} ms")
