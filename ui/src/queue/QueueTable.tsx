import { QueueRow, type RowActions } from './QueueRow';
import type { BadgeColors, ConversionItem } from './types';

interface QueueTableProps {
  items: readonly ConversionItem[];
  badges: BadgeColors;
  showFormat: boolean;
  actions: RowActions;
}

export function QueueTable({ items, badges, showFormat, actions }: QueueTableProps) {
  return (
    <div className="table-container">
      <table>
        <thead>
          <tr>
            <th>File Name</th>
            <th>Output Folder</th>
            {showFormat && <th>Format</th>}
            <th>Status</th>
            <th>Progress</th>
            <th>Actions</th>
          </tr>
        </thead>
        <tbody>
          {items.map((item) => (
            <QueueRow key={item.id} item={item} badges={badges} showFormat={showFormat} actions={actions} />
          ))}
        </tbody>
      </table>
    </div>
  );
}
