// The command client: one method per core command. Each method sends exactly one command with one
// argument object whose keys follow the listed order, filled from its arguments in that order.
// Results and error texts pass through unchanged: no retry, cache or conversion. Each method's
// argument and result types are in contract.ts; contract.test.ts holds this table against the
// program's own.
import { invoke } from "./bridge";
import type { ApiMethod, CommandArgs, CommandResult } from "./contract";

/** method → [command, ...argument keys] */
export const commands = {
  caps: ["get_caps"],
  packs: ["list_packs"],
  install: ["install_pack", "id"],
  cancelInstall: ["cancel_install", "id"],
  remove: ["remove_pack", "id"],
  ocr: ["ocr_image", "path", "lang"],
  removeBg: ["remove_background", "path"],
  convert: ["convert_document", "path"],
  saveTextFile: ["save_text_file", "path", "content"],
  voices: ["voices"],
  speak: ["tts_speak", "text", "engine", "voice", "rate", "speaker"],
  ttsToFile: ["tts_to_file", "text", "engine", "voice", "rate", "speaker"],
  transcribe: ["transcribe_file", "path", "engine", "locale"],
  transcribeWithSpeakers: ["transcribe_with_speakers", "path", "engine", "locale", "speakers", "nameSpeakers"],
  chat: ["chat", "requestId", "model", "messages", "temperature"],
  translate: ["translate", "requestId", "model", "text", "target", "source", "tone"],
  cleanup: ["cleanup_text", "text", "model"],
  embed: ["embed_texts", "texts"],
  openVault: ["open_vault"],
  reveal: ["reveal_path", "path"],
  setHotkey: ["set_hotkey", "shortcut"],
  getHotkey: ["get_hotkey"],
  dictationStart: ["dictation_start"],
  dictationStop: ["dictation_stop"],
  dictationHandsFree: ["dictation_hands_free"],
  openSettingsPane: ["open_settings_pane", "pane"],
  settingsPanes: ["settings_panes"],
  accessibilityTrusted: ["accessibility_trusted"],
  notesTree: ["notes_tree"],
  notesList: ["notes_list", "folder", "recursive"],
  notesRead: ["notes_read", "rel"],
  notesWrite: ["notes_write", "rel", "body", "frontmatter"],
  notesCreateFolder: ["notes_create_folder", "parent", "name"],
  notesCreate: ["notes_create", "folder", "title", "body"],
  notesRename: ["notes_rename", "rel", "title"],
  notesMove: ["notes_move", "rel", "folder"],
  notesTrash: ["notes_trash", "rel"],
  notesTogglePin: ["notes_toggle_pin", "rel"],
  notesDaily: ["notes_daily"],
  notesSearch: ["notes_search", "query", "limit"],
  notesAppend: ["notes_append", "rel", "text"],
  notesClipUrl: ["notes_clip_url", "url", "folder"],
  notesIndex: ["notes_index"],
  notesSemanticSearch: ["notes_semantic_search", "query", "k"],
  notesAsk: ["notes_ask", "requestId", "model", "question", "scopeRel"],
  historyList: ["history_list", "limit"],
  historyClear: ["history_clear"],
  homeStats: ["home_stats"],
  readAloudStart: ["read_aloud_start", "requestId", "text", "engine", "voice", "rate", "speaker"],
  readAloudCancel: ["read_aloud_cancel", "requestId"],
  pdfOperation: ["pdf_operation", "op", "inputs", "outDir", "arg"],
  screenGrabText: ["screen_grab_text"],
  removeFillers: ["remove_fillers", "path", "engine", "locale"],
  convertTargets: ["convert_targets", "ext"],
  convertFiles: ["convert_files", "inputs", "target", "outDir"],
  chatsList: ["chats_list"],
  chatsRead: ["chats_read", "id"],
  chatsSave: ["chats_save", "id", "model", "messages", "title"],
  chatsRename: ["chats_rename", "id", "title"],
  chatsDelete: ["chats_delete", "id"],
  audioPeaks: ["audio_peaks", "path", "buckets"],
  noteRecordStart: ["note_record_start"],
  noteRecordLevel: ["note_record_level"],
  noteRecordCancel: ["note_record_cancel"],
  noteRecordStop: ["note_record_stop", "title"],
  denoise: ["denoise_audio", "path"],
  separateVocals: ["separate_vocals", "path"],
  meetingStart: ["meeting_start"],
  meetingStop: ["meeting_stop"],
  screenCapture: ["screen_capture"],
  screenAsk: ["screen_ask", "requestId", "model", "image", "prompt"],
  selectionCapture: ["selection_capture"],
  selectionReplace: ["selection_replace", "text"],
  paletteShow: ["palette_show", "text"],
  windowHide: ["window_hide", "label"],
  liveStart: ["live_start", "source", "locale", "translateTo", "model"],
  liveStop: ["live_stop"],
  liveCloseOverlay: ["live_close_overlay"],
  apiStatus: ["api_status"],
  apiApply: ["api_apply", "enabled", "port", "regenerate"],
  automationsList: ["automations_list"],
  automationsSave: ["automations_save", "rules"],
  automationsRun: ["automations_run", "path", "action"],
  voicesList: ["voices_list"],
  voiceEnroll: ["voice_enroll", "name", "path"],
  voiceDelete: ["voice_delete", "name"],
  meetingSummarize: ["meeting_summarize", "requestId", "model", "transcript", "template"],
  meetingPlain: ["meeting_plain", "summary"],
  meetingChapters: ["meeting_chapters", "requestId", "model", "lines"],
  templatesList: ["templates_list"],
  screenRecordStart: ["screen_record_start", "mic", "region"],
  screenRecordStop: ["screen_record_stop"],
  screenRecordStatus: ["screen_record_status"],
  extractData: ["extract_data", "inputs", "mode", "outDir"],
  snippetsExpand: ["snippets_expand", "text"],
  codeModeApply: ["code_mode_apply", "text"],
  privacyReport: ["privacy_report"],
  privacyWipe: ["privacy_wipe", "area"],
  photoUpscale: ["photo_upscale", "image"],
  callAppRunning: ["call_app_running"],
  filePreview: ["file_preview", "paths"],
  readText: ["read_text", "path"],
  quickLook: ["quick_look", "path"],
  playSound: ["play_sound", "name"],
  homeRecent: ["home_recent", "limit"],
  hardwareAdvice: ["hardware_advice"],
  permissionReset: ["permission_reset", "kind"],
  relaunch: ["relaunch"],
  saveDocx: ["save_docx", "path", "markdown"],
  meetingMarkdown: ["meeting_markdown", "summary", "transcript"],
  reminderAdd: ["reminder_add", "title", "notes", "due"],
  eventAdd: ["event_add", "title", "start", "end", "notes"],
  wakeStart: ["wake_start"],
  wakeStop: ["wake_stop"],
  wakeStatus: ["wake_status"],
  photoSelect: ["photo_select", "image", "points", "labels"],
  photoErase: ["photo_erase", "image", "mask"],
  photoBlur: ["photo_blur", "image", "x", "y", "strength"],
  photoDepth: ["photo_depth", "image"],
  hotkeysGet: ["hotkeys_get"],
  hotkeysFailures: ["hotkeys_failures"],
  hotkeysSet: ["hotkeys_set", "dictation", "screen", "rewrite", "grab"],
} as const satisfies Record<string, readonly [string, ...string[]]>;

/** Arguments that a caller may leave out and that then go with a fixed value. */
const defaults: Partial<Record<ApiMethod, Record<string, unknown>>> = {
  notesCreate: { body: "" },
  apiApply: { regenerate: false },
};

export type { ApiMethod };
export type Api = { [M in ApiMethod]: (...args: CommandArgs<M>) => Promise<CommandResult<M>> };

/** The argument object of one call; undefined arguments are left out of the JSON. */
export function commandArgs(method: ApiMethod, values: readonly unknown[]): Record<string, unknown> {
  const [, ...keys] = commands[method];
  const fallback = defaults[method] ?? {};
  const args: Record<string, unknown> = {};
  keys.forEach((key, i) => {
    const value = values[i] === undefined ? fallback[key] : values[i];
    if (value !== undefined) args[key] = value;
  });
  return args;
}

export const api = Object.fromEntries(
  (Object.keys(commands) as ApiMethod[]).map((method) => [
    method,
    (...values: unknown[]) => invoke(commands[method][0], commandArgs(method, values)),
  ]),
) as Api;
