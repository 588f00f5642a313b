#!/usr/bin/env python3
"""Reads metrics files with the Prometheus client's own parser of the text format.

    parse_metrics.py FILE...

Prints one JSON object: for each file, its families, each with its type, help and samples
(name, labels, value). A file the parser refuses ends the run with status 1 and the parser's
message.
"""
import json
import math
import sys

from prometheus_client.parser import text_string_to_metric_families


def read(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    families = []
    for family in text_string_to_metric_families(text):
        families.append({
            "name": family.name,
            "type": family.type,
            "help": family.documentation,
            "samples": [{"name": s.name, "labels": s.labels,
                         "value": None if math.isnan(s.value) else s.value}
                        for s in family.samples],
        })
    return families


def main():
    out = {}
    for path in sys.argv[1:]:
        try:
            out[path] = read(path)
        except Exception as error:  # the parser's ValueError, or anything it raises
            print("%s: %s" % (path, error), file=sys.stderr)
            return 1
    json.dump(out, sys.stdout, ensure_ascii=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
