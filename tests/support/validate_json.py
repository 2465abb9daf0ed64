#!/usr/bin/env python3
"""Validates JSON files against a JSON Schema with the distribution's validator.

Usage: validate_json.py SCHEMA FILE...
A FILE ending in .jsonl is read as JSON Lines: every line must be valid on
its own. Prints each fault and exits 1 when any file is invalid.
"""
import json
import sys

import jsonschema


def no_constant(name):
    # Python reads NaN and Infinity, which JSON does not have.
    raise ValueError(f"{name} is not JSON")


def documents(path):
    with open(path, encoding="utf-8") as stream:
        if not path.endswith(".jsonl"):
            yield path, json.load(stream, parse_constant=no_constant)
            return
        for number, line in enumerate(stream, 1):
            if not line.endswith("\n"):
                raise ValueError(f"line {number} is not complete")
            yield f"{path}:{number}", json.loads(line, parse_constant=no_constant)


def main(arguments):
    if len(arguments) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    with open(arguments[0], encoding="utf-8") as stream:
        schema = json.load(stream)
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    validator = validator_class(schema)
    faults = 0
    for path in arguments[1:]:
        try:
            for where, document in documents(path):
                for error in validator.iter_errors(document):
                    faults += 1
                    print(f"{where}: {'/'.join(map(str, error.path))}: {error.message}")
        except (OSError, ValueError) as error:
            faults += 1
            print(f"{path}: {error}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
