#!/usr/bin/env python3
"""Lists every #include of src/ and tests/ that crosses a wall between packages,
every use of the Kafka library in src/ outside the Kafka packages, and every
call of the JSON library's parser in src/ outside algoutils' entry points.

The layers are read from ZENTO_LAYERS in the top CMakeLists.txt: a package may
include its own headers, those of packages on its own line and those of lower
lines; the packages of a line marked "apart" never include each other. Test
files count as part of the package whose folder they mirror.

Only kafkaproducer and kafkaconsumer speak to librdkafka: any other file of
src/ that names an rd_kafka_ / RD_KAFKA_ identifier or includes the library's
header is listed. Tests and benchmarks may use the library themselves, to look
at a topic or to measure against it independently of the service's own code.

Outside JSON is parsed only through algoutils' entry points (json.h, and the
path reader's jsontree.cpp), which bound the nesting of outside text: any other
file of src/ that calls the library's parse or sax_parse is listed.

Exits 1 when something is listed (each is printed), 0 otherwise. The tree
checked is the repository's own, or the folder given as the only argument.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
KAFKA_PACKAGES = ("kafkaproducer", "kafkaconsumer")
KAFKA_LIBRARY = re.compile(r'\b(?:rd_kafka_|RD_KAFKA_)\w*|#\s*include\s*<librdkafka/')
LIBRARY_PARSE = re.compile(r"::(?:sax_)?parse\s*\(")
PARSE_ENTRY_POINTS = {"src/algoutils/json.h", "src/algoutils/jsontree.cpp"}


def read_layers():
    text = (ROOT / "CMakeLists.txt").read_text()
    block = re.search(r"set\(ZENTO_LAYERS\s*(.*?)\)", text, re.S)
    if block is None:
        sys.exit("check_includes: no ZENTO_LAYERS in CMakeLists.txt")
    layers = {}
    for index, line in enumerate(re.findall(r'"([^"]*)"', block.group(1))):
        apart = line.startswith("apart:")
        for package in line.removeprefix("apart:").split():
            layers[package] = (index, apart)
    return layers


def package_of(path, layers):
    """The package of a path below src/ or tests/ ("zento/registry/x.h"), or None."""
    parts = pathlib.PurePosixPath(path).parts
    if len(parts) < 2:
        return None
    if len(parts) > 2 and "/".join(parts[:2]) in layers:
        return "/".join(parts[:2])
    return parts[0] if parts[0] in layers else None


def crossings(layers):
    for top in ("src", "tests"):
        for file in sorted((ROOT / top).rglob("*")):
            if file.suffix not in (".h", ".cpp") or not file.is_file():
                continue
            own = package_of(file.relative_to(ROOT / top).as_posix(), layers)
            if own is None:
                continue
            own_layer, apart = layers[own]
            for number, line in enumerate(file.read_text(errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                used = package_of(match.group(1), layers)
                if used is None or used == own:
                    continue
                used_layer = layers[used][0]
                if used_layer < own_layer or (used_layer == own_layer and not apart):
                    continue
                where = f"{file.relative_to(ROOT)}:{number}"
                yield f'{where}: {own} includes "{match.group(1)}" of {used}, which is not below it'


def kafka_uses():
    for file in sorted((ROOT / "src").rglob("*")):
        if file.suffix not in (".h", ".cpp") or not file.is_file():
            continue
        relative = file.relative_to(ROOT).as_posix()
        if relative.split("/")[1] in KAFKA_PACKAGES:
            continue
        for number, line in enumerate(file.read_text(errors="replace").splitlines(), 1):
            match = KAFKA_LIBRARY.search(line.split("//", 1)[0])
            if match:
                yield (f"{relative}:{number}: uses the Kafka library ({match.group(0).strip()}) "
                       f"outside {' and '.join(KAFKA_PACKAGES)}")


def direct_parses():
    for file in sorted((ROOT / "src").rglob("*")):
        if file.suffix not in (".h", ".cpp") or not file.is_file():
            continue
        relative = file.relative_to(ROOT).as_posix()
        if relative in PARSE_ENTRY_POINTS:
            continue
        for number, line in enumerate(file.read_text(errors="replace").splitlines(), 1):
            if LIBRARY_PARSE.search(line.split("//", 1)[0]):
                yield (f"{relative}:{number}: parses JSON with the library directly; "
                       "use algoutils::ParseJson or ParseJsonEvents")


def main():
    global ROOT
    if len(sys.argv) > 1:
        ROOT = pathlib.Path(sys.argv[1]).resolve()
    walls = list(crossings(read_layers()))
    kafka = list(kafka_uses())
    parses = list(direct_parses())
    for line in walls + kafka + parses:
        print(line)
    if walls:
        print(f"{len(walls)} include(s) cross a wall of ZENTO_LAYERS", file=sys.stderr)
    if kafka:
        print(f"{len(kafka)} use(s) of the Kafka library outside the Kafka packages", file=sys.stderr)
    if parses:
        print(f"{len(parses)} unbounded parse(s) of outside JSON", file=sys.stderr)
    return 1 if walls or kafka or parses else 0


if __name__ == "__main__":
    sys.exit(main())
