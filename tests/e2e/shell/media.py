"""Small media files made with the real ffmpeg for the tests."""

import subprocess
from pathlib import Path


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *args], check=True)


def make_audio_clip(path: Path, seconds=3):
    """AAC in MP4, as the preview builder writes audio-only clips."""
    path.parent.mkdir(parents=True, exist_ok=True)
    ffmpeg("-f", "lavfi", "-i", f"sine=frequency=440:duration={seconds}", "-c:a", "aac",
           "-b:a", "96k", str(path))
    return path


def make_video_clip(path: Path, seconds=3):
    """Video with sound in Matroska, as the preview builder writes clips with picture."""
    path.parent.mkdir(parents=True, exist_ok=True)
    ffmpeg("-f", "lavfi", "-i", f"testsrc=size=320x180:rate=25:duration={seconds}",
           "-f", "lavfi", "-i", f"sine=frequency=330:duration={seconds}",
           "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
           "-c:a", "aac", "-shortest", str(path))
    return path


def make_wav(path: Path, seconds=2, channels=2):
    path.parent.mkdir(parents=True, exist_ok=True)
    ffmpeg("-f", "lavfi", "-i", f"sine=frequency=220:duration={seconds}", "-ac", str(channels),
           str(path))
    return path
