#!/usr/bin/python3
"""Writes the benchmarks' tokenizer.json: a WordPiece vocabulary of the special tokens and the words.

Usage: bench_tokenizer.py WORDS.json OUT.json; prints the size of the vocabulary.
"""
import json
import sys

words = json.load(open(sys.argv[1]))
vocab = {w: i for i, w in enumerate(["[PAD]", "[UNK]", "[CLS]", "[SEP]", ".", ","] + words)}
json.dump({"added_tokens": [], "normalizer": {"type": "BertNormalizer", "clean_text": True, "handle_chinese_chars": True,
                                            "strip_accents": None, "lowercase": True},
           "pre_tokenizer": {"type": "BertPreTokenizer"},
           "post_processor": {"type": "BertProcessing", "sep": ["[SEP]", 3], "cls": ["[CLS]", 2]},
           "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
                     "max_input_chars_per_word": 100, "vocab": vocab}}, open(sys.argv[2], "w"))
print(len(vocab))
