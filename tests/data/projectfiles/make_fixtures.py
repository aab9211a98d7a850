#!/usr/bin/env python3
"""Writes the project and feature-track fixtures of the reader tests (good and damaged files)."""
import struct

HEADER = "#camera track project file\n"


def text_project(tracks="2\n\n3\t0\t1\t1.0\t2.0\t3.0\n0 10.0 20.0\t1 11.0 21.0\t2 12.0 22.0\t\n"
                        + "\t".join(["0.5"] * 16) + "\t\n\n"
                        "2\t-1\t-1\t0.0\t0.0\t1.0\n2 30.0 40.0\t3 31.0 41.0\t\n" + "\t".join(["0.25"] * 16)
                        + "\t\n\n",
                 kpts="kpts: 16\n", sequence="start:1\nstep:1\nend:4\n"):
    frames = "".join(
        f"<FRAME{i}>\n1000.000000\n" + "1.0\t0.0\t0.0\t0.0\t\n0.0\t1.0\t0.0\t0.0\t\n"
        f"0.0\t0.0\t1.0\t{i}.5\t\n0.0\t0.0\t0.0\t1.0\t\n</FRAME{i}>\n" for i in range(4))
    return (HEADER + "<Image Sequence>\nSequence:./frames/img001.png\n" + sequence + "</Image Sequence>\n\n"
            "<Motion Type>\nFREE_MOVE\nFOCAL_CONSTANT\nPRINCIPAL_KNOWN\nSKEW_KNOWN\n</Motion Type>\n\n"
            "<intrinsic parameter>\n1000.0\t1000.0\t319.5\t239.5\t0.0\t1.0\t\n</intrinsic parameter>\n\n"
            "<Feature Tracks>\n" + kpts + tracks + "</Feature Tracks>\n"
            "\n<Manual Tracks>\n1\n\n2\t0\t1\t5.0\t6.0\t7.0\n1 50.0 60.0\t3 52.0 62.0\t\n\n\n</Manual Tracks>\n\n"
            "\n<Track Color>\n2\n255 0 0\n0 255 0\n</Track Color>\n\n"
            "<Match Link>\nMin Track Length: 2\n</Match Link>\n\n<Camera Track>\n" + frames
            + "</Camera Track>\n\n")


def i32(v):
    return struct.pack("<i", v)


def f64(v):
    return struct.pack("<d", v)


def f32(v):
    return struct.pack("<f", v)


def binary_track(n_obs, frames, descriptor=0, state=0, status=1):
    out = i32(n_obs) + i32(state) + i32(status) + f64(1.0) + f64(2.0) + f64(3.0)
    for f in frames:
        out += i32(f) + f32(10.0 + f) + f32(20.0 + f)
    out += b"".join(f32(0.5) for _ in range(descriptor))
    return out


def binary_project(tracks=None, descriptor_length=16, camera_count=4, first_last=(1, 4), color_count=2):
    if tracks is None:
        tracks = [binary_track(3, [0, 1, 2], 16), binary_track(2, [2, 3], 16, -1, -1)]
    out = b"#camera track binary project file 1.0\n./frames/img001.png\n"
    out += i32(first_last[0]) + i32(1) + i32(first_last[1]) + i32(1) + i32(0x1112)
    out += b"".join(f64(v) for v in (1000.0, 1000.0, 319.5, 239.5, 0.0, 1.0))
    out += b"\x01" + i32(descriptor_length) + i32(len(tracks)) + b"".join(tracks)
    out += b"\x01" + i32(1) + binary_track(2, [1, 3])
    out += i32(2) + i32(camera_count)
    for i in range(camera_count):
        out += f64(1000.0) + b"".join(f64(v) for v in (1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, i + 0.5, 0, 0, 0, 1))
    out += i32(color_count) + bytes([255, 0, 0, 0, 255, 0])
    return out


def main():
    good = text_project()
    files = {
        "good.tir": good,
        "bad_frame_index.tir": good.replace("2 30.0 40.0\t3 31.0 41.0", "2 30.0 40.0\t7 31.0 41.0"),
        "negative_frame_index.tir": good.replace("0 10.0 20.0\t1 11.0", "-1 10.0 20.0\t1 11.0"),
        "huge_track_count.tir": good.replace("kpts: 16\n2\n", "kpts: 16\n2000000000\n"),
        "huge_observation_count.tir": good.replace("3\t0\t1\t1.0", "2147483647\t0\t1\t1.0"),
        "huge_frame_range.tir": text_project(sequence="start:1\nstep:1\nend:2000000000\n"),
        "overflowing_frame_range.tir": text_project(sequence="start:2000000000\nstep:1\nend:-2000000000\n"),
        "kpts20.tir": good.replace("kpts: 16", "kpts: 20"),
        "negative_kpts.tir": good.replace("kpts: 16", "kpts: -16"),
        "negative_track_count.tir": good.replace("kpts: 16\n2\n", "kpts: 16\n-3\n"),
        "negative_observation_count.tir": good.replace("3\t0\t1\t1.0", "-1\t0\t1\t1.0"),
        "negative_colour_count.tir": good.replace("<Track Color>\n2\n", "<Track Color>\n-2\n"),
        "too_many_colours.tir": good.replace("<Track Color>\n2\n", "<Track Color>\n9\n"),
        "short_descriptor.tir": good.replace("\t".join(["0.25"] * 16), "\t".join(["0.25"] * 10)),
        "truncated.tir": good[: good.index("31.0 41.0")],
        # the last word of a huge track's head runs into the closing tag
        "huge_count_at_section_end.tir": text_project(tracks="1\n\n2147483647\t0\t1\t1.0\t2.0\t3.0"),
        "unclosed_camera.tir": good[: good.index("</FRAME2>")],
        "four_intrinsics.tir": good.replace("1000.0\t1000.0\t319.5\t239.5\t0.0\t1.0\t", "1000.0\t1000.0\t319.5\t239.5"),
        "bad_number.tir": good.replace("3\t0\t1\t1.0", "3\tzero\t1\t1.0"),
        "garbage.tir": HEADER + "\x00\xff<Feature Tracks>\n\x01\x02 kpts: kpts: \n</Feature Tracks>\n<Camera Track>",
        "not_a_project.tir": "\x89PNG\r\n\x1a\n" + "\x00" * 40,
    }
    for name, text in files.items():
        with open(name, "wb") as f:
            f.write(text.encode("latin-1"))

    good_binary = binary_project()
    binaries = {
        "good.tirb": good_binary,
        "bad_frame_index.tirb": binary_project(tracks=[binary_track(3, [0, 1, 9], 16)]),
        "huge_track_count.tirb": good_binary.replace(b"\x01" + i32(16) + i32(2), b"\x01" + i32(16) + i32(2000000000)),
        "huge_observation_count.tirb": binary_project(tracks=[binary_track(0x7FFFFFFF, [0], 16)]),
        "huge_frame_range.tirb": binary_project(first_last=(-2000000000, 2000000000)),
        "kpts20.tirb": binary_project(descriptor_length=20),
        "negative_counts.tirb": binary_project(tracks=[binary_track(-1, [], 16)]),
        "negative_track_count.tirb": good_binary.replace(b"\x01" + i32(16) + i32(2), b"\x01" + i32(16) + i32(-2)),
        "camera_count_above_frames.tirb": binary_project(camera_count=9),
        "huge_colour_count.tirb": binary_project(color_count=1000000),
        "truncated.tirb": good_binary[: len(good_binary) // 2],
        "garbage.tirb": b"#camera track binary project file 1.0\n" + bytes(range(256)) * 3,
        "not_a_project.tirb": b"\x00\x01\x02\x03" * 30,
    }
    for name, data in binaries.items():
        with open(name, "wb") as f:
            f.write(data)

    tracks = ("2\n\n3\t1\t1.0000000\t2.0000000\t3.0000000\n0 10.00000 20.00000\t1 11.00000 21.00000\t"
              "3 13.00000 23.00000\t\n\n\n1\t0\t0.0000000\t0.0000000\t1.0000000\n2 5.00000 6.00000\t\n\n\n")
    track_files = {
        "good_tracks.txt": tracks,
        "bad_frame_tracks.txt": tracks.replace("3 13.00000", "4 13.00000"),
        "truncated_tracks.txt": tracks[: tracks.index("2 5.00000")],
        "negative_observation_tracks.txt": tracks.replace("1\t0\t0.0000000", "-5\t0\t0.0000000"),
        "huge_observation_tracks.txt": tracks.replace("3\t1\t1.0000000", "2147483647\t1\t1.0000000"),
        "negative_count_tracks.txt": "-4\n\n" + tracks[3:],
        "garbage_tracks.txt": "tracks?\x00\x01",
    }
    for name, text in track_files.items():
        with open(name, "wb") as f:
            f.write(text.encode("latin-1"))


if __name__ == "__main__":
    main()
