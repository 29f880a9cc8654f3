import { ExternalLink, FolderOpen } from 'lucide-react'
import { memo } from 'react'
import { Button } from '../../components/Button'
import { cn } from '../../lib/cn'
import { splitPath } from '../../lib/paths'
import { plainText } from '../../lib/plainText'
import { progressPercent, type LogLine, type ResultFile } from './runRules'

export function ProgressBar({ fraction, caption }: { fraction: unknown; caption: string }) {
  const percent = progressPercent(fraction)
  return (
    <div>
      <div
        role="progressbar"
        aria-label="Fortschritt"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent === null ? undefined : Math.round(percent)}
        className="h-1.5 overflow-hidden rounded-full bg-surface-2"
      >
        {percent === null ? (
          <div className="h-full w-1/3 animate-pulse rounded-full bg-accent" />
        ) : (
          <div className="h-full rounded-full bg-accent transition-[width] duration-300 ease-brand" style={{ width: `${percent}%` }} />
        )}
      </div>
      <p data-slot="progress-caption" className="mt-2 text-sm text-fg-muted">
        {caption}
      </p>
    </div>
  )
}

// The folder part gives way first, so the file's name stays whole as long as the row can hold it.
function ShortPath({ path }: { path: string }) {
  const { folder, name } = splitPath(path)
  return (
    <p data-slot="result-path" className="flex text-xs text-fg-muted" title={path}>
      <span className="min-w-0 truncate">{folder}</span>
      <span data-slot="result-name" className="max-w-full shrink-0 truncate">
        {name}
      </span>
    </p>
  )
}

type ResultListProps = {
  files: readonly ResultFile[]
  onOpen: (path: string) => void
  onReveal: (path: string) => void
}

// Rows are drawn in blocks; a block out of sight is neither laid out nor painted, and the
// browser tracks the sight of each block rather than of each row.
const ROWS_PER_BLOCK = 50
const ROW_HEIGHT_REM = 4

/**
 * The run's result files, every one of them. A run may list thousands, so the list is drawn again
 * only when a file is added (give it stable handlers), and then only the block that grew.
 */
export const ResultList = memo(function ResultList({ files, onOpen, onReveal }: ResultListProps) {
  const starts = Array.from({ length: Math.ceil(files.length / ROWS_PER_BLOCK) }, (_, index) => index * ROWS_PER_BLOCK)
  return (
    <div role="list" data-slot="result-list" className="divide-y divide-border rounded-brand border border-border bg-surface">
      {starts.map((start) => (
        <ResultBlock
          key={start}
          files={files}
          start={start}
          count={Math.min(ROWS_PER_BLOCK, files.length - start)}
          onOpen={onOpen}
          onReveal={onReveal}
        />
      ))}
    </div>
  )
})

type ResultBlockProps = ResultListProps & { start: number; count: number }

// The list only grows until the next start, which begins it with new entries: a block with the
// same first entry and count shows the same rows.
const sameBlock = (before: ResultBlockProps, after: ResultBlockProps) =>
  before.start === after.start &&
  before.count === after.count &&
  before.files[before.start] === after.files[after.start] &&
  before.onOpen === after.onOpen &&
  before.onReveal === after.onReveal

const ResultBlock = memo(function ResultBlock({ files, start, count, onOpen, onReveal }: ResultBlockProps) {
  return (
    <div
      data-slot="result-block"
      className="divide-y divide-border [content-visibility:auto]"
      style={{ containIntrinsicSize: `auto ${count * ROW_HEIGHT_REM}rem` }}
    >
      {files.slice(start, start + count).map((file, offset) => (
        <ResultRow key={start + offset} file={file} onOpen={onOpen} onReveal={onReveal} />
      ))}
    </div>
  )
}, sameBlock)

type ResultRowProps = { file: ResultFile; onOpen: (path: string) => void; onReveal: (path: string) => void }

const ResultRow = memo(function ResultRow({ file, onOpen, onReveal }: ResultRowProps) {
  const path = plainText(file.path) ?? ''
  return (
    <div role="listitem" className="flex items-center gap-3 px-4 py-3">
      <div className="min-w-0 flex-1">
        <p className="truncate text-fg-strong">{plainText(file.label) ?? ''}</p>
        <ShortPath path={path} />
      </div>
      <Button icon={ExternalLink} onClick={() => onOpen(path)}>
        Öffnen
      </Button>
      <Button variant="ghost" icon={FolderOpen} onClick={() => onReveal(path)}>
        Im Ordner zeigen
      </Button>
    </div>
  )
})

const levelTone: Readonly<Record<string, string>> = { warning: 'text-warning', error: 'text-danger' }

export function LogPanel({ lines }: { lines: readonly LogLine[] }) {
  return (
    <details data-slot="log-panel">
      <summary className="cursor-pointer text-sm text-fg-muted hover:text-fg-strong">Protokoll anzeigen</summary>
      <ol className="selectable mt-2 flex max-h-56 flex-col gap-1 overflow-y-auto rounded-brand bg-surface p-3 font-mono text-xs">
        {lines.map((line, index) => (
          <li key={index} className={cn('text-fg', typeof line.level === 'string' && Object.hasOwn(levelTone, line.level) && levelTone[line.level])}>
            {plainText(line.message) ?? ''}
          </li>
        ))}
      </ol>
    </details>
  )
}
