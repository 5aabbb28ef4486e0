/** The preset questions of the Screen view, in button order. */
export const screenPrompts = [
  {
    key: "explain",
    label: "Explain this",
    prompt: "Explain what is shown here in two or three sentences. If it is an error or dialog, say what it means and what to do.",
  },
  { key: "text", label: "Extract text", prompt: "Extract all the text exactly as written, preserving line breaks. Output only the text." },
  { key: "table", label: "Table → Markdown", prompt: "Extract the table as a Markdown table. Output only the table." },
  { key: "summarize", label: "Summarize", prompt: "Summarize the content in a short bulleted list." },
  { key: "translate", label: "Translate to English", prompt: "Translate all visible text into English. Output only the translation." },
  { key: "todo", label: "Find action items", prompt: "List any tasks, deadlines or action items visible, as a checklist." },
] as const;

export const EXTRACT_TEXT = screenPrompts[1].prompt;
export const OCR_MODEL = "apple-ocr";
