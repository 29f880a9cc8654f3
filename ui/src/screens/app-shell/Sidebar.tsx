import { LayoutGrid, LogOut } from 'lucide-react'
import { Button } from '../../components/Button'
import { logoAddress } from '../../components/logo'

export type SidebarProps = {
  name: string
  orgName: string
  version: string | undefined
  onAutomations: () => void
  onSignOut: () => void
}

export function Sidebar({ name, orgName, version, onAutomations, onSignOut }: SidebarProps) {
  return (
    <aside className="flex w-60 shrink-0 flex-col border-r border-border bg-surface p-4">
      <div className="mb-8 flex items-center gap-3">
        <img src={logoAddress} alt="" width={32} height={32} className="size-8 rounded-[6px] bg-white p-1" />
        <span className="font-display text-base font-medium text-fg-strong">Larkspire</span>
      </div>
      <nav aria-label="Hauptnavigation">
        <Button
          variant="ghost"
          icon={LayoutGrid}
          aria-current="page"
          onClick={onAutomations}
          className="w-full justify-start bg-surface-2 px-3"
        >
          Automationen
        </Button>
      </nav>
      <div className="mt-auto flex flex-col gap-2 border-t border-border pt-4">
        <div className="min-w-0">
          {/* Cut to one line; the whole name shows on hover. */}
          <p data-slot="profile-name" className="truncate text-fg-strong" title={name}>
            {name}
          </p>
          {orgName && (
            <p data-slot="org-name" className="truncate text-sm text-fg-muted" title={orgName}>
              {orgName}
            </p>
          )}
        </div>
        <Button variant="ghost" icon={LogOut} onClick={onSignOut} className="justify-start px-3">
          Abmelden
        </Button>
        {version !== undefined && <p className="text-sm text-fg-muted">Version {version}</p>}
      </div>
    </aside>
  )
}
