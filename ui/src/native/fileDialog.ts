import { invoke } from '../shell'

export type FileFilter = { name: string; extensions: string[] }

export type FileDialogOptions = {
  directory: boolean
  multiple: boolean
  filters?: FileFilter[]
}

/**
 * The shell's native file-open dialog. Answers null when the user cancels, one path when
 * `multiple` is false, a list of paths when it is true.
 */
export function openFileDialog(options: FileDialogOptions): Promise<string | string[] | null> {
  return invoke<string | string[] | null>('dialog.open', { options })
}
