#!/usr/bin/python3
# Writes a tiny llama-architecture GGUF with random weights around a vocab-only GGUF, so the
# real llama-server can load it in a fraction of a second. Its answers are nonsense text.
# usage: make_tiny_gguf.py <vocab.gguf> <out.gguf>   (PYTHONPATH must reach gguf-py)
import sys

import numpy as np
import gguf

vocab_path, out_path = sys.argv[1], sys.argv[2]
reader = gguf.GGUFReader(vocab_path)


def field(name):
    f = reader.fields[name]
    return f


def scalar(name):
    f = field(name)
    return f.parts[f.data[0]][0]


def strings(name):
    f = field(name)
    return [bytes(f.parts[i]).decode("utf-8", errors="replace") for i in f.data]


def array(name):
    f = field(name)
    return [f.parts[i][0] for i in f.data]


tokens = strings("tokenizer.ggml.tokens")
n_vocab, n_embd, n_layer, n_head, n_ff = len(tokens), 64, 2, 4, 128
rng = np.random.default_rng(7)

w = gguf.GGUFWriter(out_path, "llama")
w.add_name("harlum-tiny-random")
w.add_context_length(4096)
w.add_embedding_length(n_embd)
w.add_block_count(n_layer)
w.add_feed_forward_length(n_ff)
w.add_head_count(n_head)
w.add_head_count_kv(n_head)
w.add_layer_norm_rms_eps(1e-5)
w.add_rope_dimension_count(n_embd // n_head)
w.add_vocab_size(n_vocab)
w.add_file_type(gguf.LlamaFileType.MOSTLY_F16)
w.add_tokenizer_model(bytes(field("tokenizer.ggml.model").parts[-1]).decode())
w.add_token_list(tokens)
w.add_token_scores([float(x) for x in array("tokenizer.ggml.scores")])
w.add_token_types([int(x) for x in array("tokenizer.ggml.token_type")])
w.add_bos_token_id(int(scalar("tokenizer.ggml.bos_token_id")))
w.add_eos_token_id(int(scalar("tokenizer.ggml.eos_token_id")))
w.add_unk_token_id(int(scalar("tokenizer.ggml.unknown_token_id")))
w.add_add_bos_token(True)
w.add_add_eos_token(False)
w.add_chat_template(
    "{% for m in messages %}<|im_start|>{{ m['role'] }}\n{{ m['content'] }}<|im_end|>\n{% endfor %}"
    "{% if add_generation_prompt %}<|im_start|>assistant\n{% endif %}")


def rand(*shape, dtype=np.float32):
    return (rng.standard_normal(shape) * 0.05).astype(dtype)


w.add_tensor("token_embd.weight", rand(n_vocab, n_embd, dtype=np.float16))
w.add_tensor("output_norm.weight", np.ones(n_embd, dtype=np.float32))
for i in range(n_layer):
    p = f"blk.{i}."
    w.add_tensor(p + "attn_norm.weight", np.ones(n_embd, dtype=np.float32))
    for name in ("attn_q", "attn_k", "attn_v", "attn_output"):
        w.add_tensor(p + name + ".weight", rand(n_embd, n_embd))
    w.add_tensor(p + "ffn_norm.weight", np.ones(n_embd, dtype=np.float32))
    w.add_tensor(p + "ffn_gate.weight", rand(n_ff, n_embd))
    w.add_tensor(p + "ffn_up.weight", rand(n_ff, n_embd))
    w.add_tensor(p + "ffn_down.weight", rand(n_embd, n_ff))

w.write_header_to_file()
w.write_kv_data_to_file()
w.write_tensors_to_file()
w.close()
